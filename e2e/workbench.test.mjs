// The Workbench page in a real browser, from saving the settings to two
// research runs against a model service on 127.0.0.1.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, artifactsDir, sleep, waitFor } from './harness.mjs';
import { startFakeModel } from './fake-model.mjs';
import { axeViolations } from './axe.mjs';

const SERVER = process.env.KESTROVA_WORKBENCH_SERVER;
let model;
let server;
let browser;
let page;
const problems = [];

before(async () => {
  assert.ok(SERVER, 'KESTROVA_WORKBENCH_SERVER names the workbench server executable');
  model = await startFakeModel();
  server = await startServer({ command: SERVER });
  browser = await launchBrowser({ viewport: { width: 1200, height: 900 } });
  page = browser.page;
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('dialog', (d) => { problems.push(`dialog: ${d.message()}`); d.dismiss(); });
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready="true"]');
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await model?.close();
});

const status = (name) => page.locator(`[data-name="${name}"]`);
const waitStatus = (name, prefix) => page.waitForFunction(
  ([n, p]) => document.querySelector(`[data-name="${n}"]`).textContent.startsWith(p), [name, prefix]);
const dataDir = () => join(server.home, '.kestrova-science');

test('the page shows its heading and the default settings', async () => {
  assert.equal(await page.locator('#w1').textContent(), 'Kestrova — 科研工作台');
  assert.equal(await page.getByLabel('Base URL').inputValue(), 'https://api.openai.com/v1');
  assert.equal(await page.getByLabel('API Key').getAttribute('type'), 'password');
  assert.equal(await page.getByLabel('模型').inputValue(), 'gpt-4o-mini');
  assert.ok((await page.getByLabel('学科').locator('option').count()) > 12 - 1);
});

test('the page is accessible: headings that look as before, no axe violation in either look', async () => {
  const headings = await page.locator('h1, h2').evaluateAll((els) => els.map((el) => {
    const st = getComputedStyle(el);
    return [el.tagName, el.textContent, st.fontSize, st.fontWeight];
  }));
  assert.deepEqual(headings, [
    ['H1', 'Kestrova — 科研工作台', '24px', '700'],
    ['H2', '① 设置（连大模型）', '18px', '600'],
    ['H2', '② 选方向 & 建项目', '18px', '600'],
    ['H2', '③ Research Loop', '18px', '600'],
  ]);
  assert.equal(await page.locator('[role="status"][aria-live="polite"]').count(), 3);
  assert.equal(await page.locator('nav a[aria-current="page"]').textContent(), '工作台');
  for (const scheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page), [], scheme);
  }
});

test('Enter in the model input saves the settings; focus stays where it was', async () => {
  await page.getByLabel('模型').focus();
  await page.keyboard.press('Enter');
  await waitStatus('settings_status', '✅ 已保存');
  assert.equal(await page.evaluate(() => document.activeElement.id), await page.getByLabel('模型').getAttribute('id'));
});

test('saving the settings writes an owner-only file', async () => {
  await page.getByLabel('Base URL').fill(model.baseUrl);
  await page.getByLabel('API Key').fill('sk-e2e-secret');
  await page.getByLabel('模型').fill('e2e-model');
  await page.getByRole('button', { name: '保存设置' }).click();
  // The status already says "✅ 已保存" from the save before: wait for the file.
  const file = join(dataDir(), 'desktop-config.json');
  const expected = { base_url: model.baseUrl, api_key: 'sk-e2e-secret', model: 'e2e-model' };
  const read = () => { try { return JSON.parse(readFileSync(file, 'utf8')); } catch { return null; } };
  await waitFor(() => JSON.stringify(read()) === JSON.stringify(expected), { what: 'the saved settings' });
  await waitStatus('settings_status', '✅ 已保存');
  assert.deepEqual(read(), expected);
  assert.equal(statSync(file).mode & 0o777, 0o600);
});

test('a project is created for the chosen discipline and direction', async () => {
  await page.getByRole('button', { name: '创建项目' }).click();
  await waitStatus('project_status', '请填全学科 / 方向 / 标题');
  const discipline = page.getByLabel('学科');
  const first = await discipline.locator('option').nth(1).getAttribute('value');
  await discipline.selectOption(first);
  const direction = page.getByLabel('研究方向');
  await page.waitForFunction(() => document.querySelector('select[data-name="direction"]').options.length > 1);
  const dir = await direction.locator('option').nth(1).getAttribute('value');
  await direction.selectOption(dir);
  await page.getByLabel('课题标题').fill('  Spin relaxation in <graphene>  ');
  await page.getByRole('button', { name: '创建项目' }).click();
  await waitStatus('project_status', '✅ 已创建 proj-');
  const text = await status('project_status').textContent();
  const id = /proj-[0-9a-f]{12}/.exec(text)[0];
  assert.equal(text, `✅ 已创建 ${id}（19 任务就绪）`);
  assert.equal(await page.getByLabel('选择项目').inputValue(), id);
  const project = JSON.parse(readFileSync(join(dataDir(), 'projects', `${id}.json`), 'utf8'));
  assert.equal(project.title, 'Spin relaxation in <graphene>');
  assert.equal(project.discipline, first);
  assert.equal(project.direction, dir);
  assert.equal(Object.keys(project.tasks).length, 19);
});

test('two research runs: a structured answer, then one holding HTML', async () => {
  const structured = '```json\n{"hypothesis": "H1", "experiment_design": "D1", "prediction": "P1", "metrics": ["m1"]}\n```';
  const html = '<img src=x onerror="window.__pwned=1"><b>no JSON here</b>';
  model.queue(structured, html);
  await page.getByLabel('研究问题 / 假设提示（留空则自动）').fill('为什么？');
  await page.getByRole('button', { name: '跑研究（LLM）' }).click();
  await waitStatus('loop_status', '✅ 迭代 #1');
  assert.equal(await status('loop_status').textContent(), `✅ 迭代 #1 完成（LLM 推理已落盘）\n\n${structured}`);

  await page.getByRole('button', { name: '跑研究（LLM）' }).click();
  await waitStatus('loop_status', '⚠️ LLM 未返回结构化 JSON');
  assert.equal(await status('loop_status').textContent(), `⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #2）\n\n${html}`);
  assert.equal(await page.locator('main img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  const id = await page.getByLabel('选择项目').inputValue();
  const project = JSON.parse(readFileSync(join(dataDir(), 'projects', `${id}.json`), 'utf8'));
  assert.equal(project.research_mode, 'loop');
  assert.equal(project.iterations.length, 2);
  assert.equal(project.iterations[0].abduction.selected_hypothesis, 'H1');
  assert.equal(project.iterations[1].abduction.selected_hypothesis, '为什么？');

  // The request: one user message, bearer key, ASCII JSON body.
  const last = model.requests.at(-1);
  assert.equal(last.url, '/v1/chat/completions');
  assert.equal(last.headers.authorization, 'Bearer sk-e2e-secret');
  assert.match(last.body, /^[\x20-\x7e]*$/);
  assert.equal(JSON.parse(last.body).model, 'e2e-model');
  await page.screenshot({ path: join(artifactsDir(), 'workbench.png'), fullPage: true });
});

test('a run waiting for the model counts the seconds and can be cancelled', async () => {
  const id = await page.getByLabel('选择项目').inputValue();
  const file = join(dataDir(), 'projects', `${id}.json`);
  const before = readFileSync(file, 'utf8');
  const run = page.getByRole('button', { name: '跑研究（LLM）' });
  const cancel = page.getByRole('button', { name: '取消' });
  assert.equal(await cancel.isVisible(), false);
  model.hold();
  await run.click();
  await waitStatus('loop_status', '⏳ 等待模型回答… 0 s');
  assert.equal(await run.getAttribute('aria-busy'), 'true');
  assert.equal(await run.getAttribute('aria-disabled'), 'true');
  assert.equal(await cancel.isVisible(), true);
  // Updated every second without any event of the page.
  await waitStatus('loop_status', '⏳ 等待模型回答… 2 s');
  await page.screenshot({ path: join(artifactsDir(), 'workbench-waiting.png'), fullPage: true });
  // A click on the busy button starts nothing.
  await run.click({ force: true });
  await sleep(200);
  assert.match(await status('loop_status').textContent(), /^⏳ 等待模型回答… \d+ s$/);
  await cancel.click();
  await waitStatus('loop_status', '已取消');
  assert.equal(await run.getAttribute('aria-busy'), null);
  assert.equal(await cancel.isVisible(), false);
  model.release();
  await sleep(300);
  assert.equal(await status('loop_status').textContent(), '已取消');
  assert.equal(readFileSync(file, 'utf8'), before);
});

test('a reload is a new visit that shows what is stored', async () => {
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  assert.equal(await page.getByLabel('Base URL').inputValue(), model.baseUrl);
  assert.equal(await page.getByLabel('选择项目').inputValue(), '');
  assert.equal(await page.getByLabel('选择项目').locator('option').count(), 2);  // placeholder + one project
  assert.equal(await status('loop_status').textContent(), '');
  assert.equal(readdirSync(join(dataDir(), 'projects')).filter((n) => n.endsWith('.json')).length, 1);
  assert.deepEqual(problems, []);
});
