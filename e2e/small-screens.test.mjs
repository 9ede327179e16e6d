// The project page and the iteration page on a phone and from the keyboard,
// and measured results from the iteration page to the charts, in a real
// browser: no page scrolls sideways at 390 px, a run's waiting is announced
// once and counted outside the live region, "取消" hands the focus back, a
// skip link gets past the workflow board, phases are headings and progress
// bars have names. Chosen in English, the projects page and the project page
// keep to the screen and pass axe too, with no Chinese but the project's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, artifactsDir, sleep, waitForText } from './harness.mjs';
import { startFakeModel } from './fake-model.mjs';
import { axeViolations } from './axe.mjs';

const SERVER = process.env.KESTROVA_WORKBENCH_SERVER;
let model;
let server;
let browser;
let page;
let projectId;
const problems = [];

const byName = (name) => page.locator(`[data-name="${name}"]`);
const waitText = (name, prefix) => waitForText(page, name, prefix);
const origin = () => server.origin;
const focusedText = () => page.evaluate(() => document.activeElement?.textContent ?? '');

async function open(path) {
  await page.goto(`${origin()}${path}`);
  await page.waitForSelector('html[data-ready="true"]');
}

async function expectAccessible(what) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page), [], `${what} (${scheme})`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

before(async () => {
  assert.ok(SERVER, 'KESTROVA_WORKBENCH_SERVER names the workbench server executable');
  model = await startFakeModel();
  model.queue('{"hypothesis": "界面层不均匀"}');
  server = await startServer({ command: SERVER });
  browser = await launchBrowser({ viewport: { width: 1200, height: 900 } });
  page = browser.page;
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByLabel('Base URL').fill(model.baseUrl);
  await page.getByLabel('API Key').fill('sk-e2e');
  await page.getByRole('button', { name: '保存设置' }).click();
  await waitText('settings_status', '✅');
  await page.getByLabel('学科').selectOption({ index: 1 });
  await page.waitForFunction(() => document.querySelector('[data-name="direction"]').options.length > 1);
  await page.getByLabel('研究方向').selectOption({ index: 1 });
  await page.getByLabel('课题标题').fill('固态电解质界面的长期稳定性与枝晶生长机理研究');
  await page.getByRole('button', { name: '创建项目' }).click();
  await waitText('project_status', '✅ 已创建 ');
  projectId = await page.getByLabel('选择项目').inputValue();
  await open(`/projects/${projectId}`);
  await page.getByRole('button', { name: '启动 Research Loop' }).click();
  await waitText('loop_run_status', '✅ Research Loop 已启动');
  // Two iterations without the model, one with a long unbroken hypothesis.
  for (const [n, prompt] of [[1, '晶界'.repeat(60)], [2, '界面层']]) {
    await page.getByLabel('假设提示（无模型迭代）').fill(prompt);
    await page.getByRole('button', { name: '跑一次迭代（无模型）' }).click();
    await waitText('loop_run_status', `✅ 迭代 #${n} 已记录（无模型）`);
  }
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await model?.close();
});

test('a run waiting is announced once, counted outside the live region, and 取消 hands the focus on', async () => {
  await open(`/projects/${projectId}`);
  // Every text the status region takes while the run waits.
  await page.evaluate(() => {
    const status = document.querySelector('[data-name="loop_run_status"]');
    window.announced = [];
    new MutationObserver(() => window.announced.push(status.textContent))
      .observe(status, { childList: true, characterData: true, subtree: true });
  });
  model.hold();
  await page.getByRole('button', { name: '跑研究（LLM）' }).click();
  await byName('cancel_research').waitFor({ state: 'visible' });
  await page.waitForFunction(() => Number(/^已等待 (\d+) s$/
    .exec(document.querySelector('[data-name="loop_run_elapsed"]').textContent)?.[1]) >= 2);
  assert.equal(await byName('loop_run_status').textContent(), '⏳ 等待模型回答…');
  assert.equal(await page.evaluate(() => document.querySelector('[data-name="loop_run_elapsed"]')
    .closest('[aria-live], [role="status"]')), null, 'the count is outside any live region');
  assert.deepEqual([...new Set(await page.evaluate(() => window.announced))], ['⏳ 等待模型回答…']);

  await byName('cancel_research').focus();
  await page.keyboard.press('Enter');
  await waitText('loop_run_status', '已取消');
  await byName('cancel_research').waitFor({ state: 'hidden' });
  await page.waitForFunction(() => document.activeElement?.textContent === '跑研究（LLM）');
  assert.equal(await byName('loop_run_elapsed').textContent(), '');
  model.release();
  assert.deepEqual([...new Set(await page.evaluate(() => window.announced))], ['⏳ 等待模型回答…', '已取消']);
});

test('the keyboard gets past the workflow board; phases are headings, progress bars named', async () => {
  await open(`/projects/${projectId}`);
  const phases = page.getByRole('heading', { level: 3 });
  assert.ok(await phases.count() >= 3);
  assert.match(await phases.first().textContent(), /^Phase 0/);
  for (const n of [0, 1, 2])
    assert.equal(await page.getByRole('progressbar', { name: new RegExp(`^Phase ${n}.* 完成的任务$`) }).count(), 1);

  const skip = page.getByRole('link', { name: '跳过工作流' });
  assert.equal((await skip.boundingBox()).width <= 1, true, 'out of sight until focused');
  await page.getByRole('link', { name: '← 全部项目' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await focusedText(), '跳过工作流');
  assert.ok((await skip.boundingBox()).width > 1, 'shown while focused');
  await page.keyboard.press('Enter');
  // Past the board: the notes, which come right after it.
  assert.equal(await focusedText(), '备注');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.name), 'project_note');
  assert.equal(new URL(page.url()).hash, '', 'the address stays as it was');
});

test('measurements recorded on the iteration page become columns and a chart, with downloads', async () => {
  for (const [n, value] of [[1, '82.5'], [2, '90']]) {
    await open(`/projects/${projectId}/iterations/${n}`);
    await page.getByLabel('测量名称').fill('产率');
    await page.getByLabel('数值', { exact: true }).fill(value);
    await page.getByLabel('单位（可留空）').fill('%');
    await page.getByRole('button', { name: '记录测量' }).click();
    await waitText('measurement_status', `✅ 已记录迭代 #${n} 的 产率 = ${value} %`);
  }
  const stored = JSON.parse(readFileSync(
    join(server.home, '.kestrova-science', 'projects', projectId, 'measurements.json'), 'utf8'));
  assert.deepEqual(stored.measurements.map((m) => [m.iteration, m.name, m.value, m.unit]),
    [[1, '产率', 82.5, '%'], [2, '产率', 90, '%']]);
  await expectAccessible('the iteration page');

  await open(`/projects/${projectId}`);
  await page.getByLabel('测量列（名称以逗号分隔，* 为全部）').fill('产率');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => location.search.includes('measures='));
  assert.equal(await byName('iterations').locator('thead th').last().textContent(), '产率');
  assert.equal(await byName('iterations').locator('tbody tr').first().locator('td').last().textContent(), '90 %');
  assert.equal(await byName('measurement_chart').locator('circle').count(), 2);
  for (const [name, file] of [['下载测量图（SVG）', `${projectId}-产率.svg`],
                              ['下载测量数据（CSV）', `${projectId}-产率.csv`]]) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name }).click()]);
    assert.equal(download.suggestedFilename(), file);
    const text = readFileSync(await download.path(), 'utf8');
    if (file.endsWith('.svg')) assert.match(text, /^<\?xml[\s\S]*<title>每次迭代的 产率（%）<\/title>/);
    else assert.equal(text, 'iteration,产率,unit\r\n1,82.5,%\r\n2,90,%\r\n');
  }
  await expectAccessible('the project page with measurements');
});

test('no page scrolls sideways as a whole at 390 px, and axe finds nothing there', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  for (const path of [`/projects/${projectId}?measures=*`, `/projects/${projectId}/iterations/1`]) {
    await open(path);
    await sleep(100);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(wide <= 0, `${path} scrolls ${wide} px sideways`);
    for (const chart of await page.locator('figure svg').all())
      assert.ok((await chart.boundingBox()).width <= 390, 'a chart fits the screen');
    await page.screenshot({ path: join(artifactsDir(), `small-${path.includes('iterations') ? 'iteration' : 'project'}.png`),
      fullPage: true });
    await expectAccessible(`${path} at 390 px`);
  }
  await page.setViewportSize({ width: 1200, height: 900 });
  assert.deepEqual(problems, []);
});

test('in English the projects page and the project page keep to 390 px and pass axe', async () => {
  await open('/projects');
  await page.locator('nav button[data-language="en"]').click();
  await page.waitForSelector('html[lang="en"]');
  await page.setViewportSize({ width: 390, height: 844 });
  // What the project holds, and the switch's own name for Chinese.
  const own = ['固态电解质', '晶界', '界面层', '产率', '中文'];
  for (const path of ['/projects', `/projects/${projectId}?measures=*`]) {
    await open(path);
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    await sleep(100);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(wide <= 0, `${path} in English scrolls ${wide} px sideways`);
    const lines = (await page.evaluate(() => document.body.innerText)).split('\n');
    const chinese = lines.filter((l) => /[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]/.test(l));
    assert.deepEqual(chinese.filter((l) => !own.some((o) => l.includes(o))), [], `${path} in English`);
    await page.screenshot({ path: join(artifactsDir(), `small-english-${path.includes('?') ? 'project' : 'projects'}.png`),
      fullPage: true });
    await expectAccessible(`${path} in English at 390 px`);
  }
  await page.setViewportSize({ width: 1200, height: 900 });
  await page.locator('nav button[data-language="zh"]').click();
  await page.waitForSelector('html[lang="zh-CN"]');
  assert.deepEqual(problems, []);
});
