// The research console in a real browser: the projects page and one
// project's page, from changing task statuses to exporting, against a model
// service on 127.0.0.1.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, copyFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, launchBrowser, artifactsDir } from './harness.mjs';
import { startFakeModel } from './fake-model.mjs';
import { axeViolations } from './axe.mjs';

const SERVER = process.env.KESTROVA_WORKBENCH_SERVER;
const here = dirname(fileURLToPath(import.meta.url));
let model;
let server;
let browser;
let page;
let projectId;
const problems = [];

const byName = (name) => page.locator(`[data-name="${name}"]`);
const waitText = (name, prefix) => page.waitForFunction(
  ([n, p]) => document.querySelector(`[data-name="${n}"]`)?.textContent.startsWith(p), [name, prefix]);
const projectFile = () =>
  JSON.parse(readFileSync(join(server.home, '.kestrova-science', 'projects', `${projectId}.json`), 'utf8'));
const origin = () => server.origin;

async function openProject() {
  await page.goto(`${origin()}/projects/${projectId}`);
  await page.waitForSelector('html[data-ready="true"]');
}

before(async () => {
  assert.ok(SERVER, 'KESTROVA_WORKBENCH_SERVER names the workbench server executable');
  model = await startFakeModel();
  server = await startServer({ command: SERVER });
  browser = await launchBrowser({ viewport: { width: 1200, height: 900 } });
  page = browser.page;
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready="true"]');
  // Settings and a project, made on the Workbench page.
  await page.getByLabel('Base URL').fill(model.baseUrl);
  await page.getByLabel('API Key').fill('sk-e2e');
  await page.getByRole('button', { name: '保存设置' }).click();
  await waitText('settings_status', '✅');
  const discipline = page.getByLabel('学科');
  await discipline.selectOption({ index: 1 });
  await page.waitForFunction(() => document.querySelector('[data-name="direction"]').options.length > 1);
  await page.getByLabel('研究方向').selectOption({ index: 1 });
  await page.getByLabel('课题标题').fill('固态电解质界面');
  await page.getByRole('button', { name: '创建项目' }).click();
  await waitText('project_status', '✅ 已创建 ');
  projectId = await page.getByLabel('选择项目').inputValue();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await model?.close();
});

test('the projects page lists the project, finds it and leads to it', async () => {
  await page.getByRole('navigation').getByRole('link', { name: '项目' }).click();
  await page.waitForURL(/\/projects$/);
  await page.waitForSelector('html[data-ready="true"]');
  const row = page.locator('[data-name="projects"] tbody tr');
  assert.equal(await row.count(), 1);
  assert.match(await row.first().textContent(), /固态电解质界面.*Phase 0: Foundation.*0%/);
  await page.getByLabel('搜索（标题、ID、学科或方向；多个词须全部匹配）').fill('没有这种课题');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('[data-name="projects"] tbody tr').length === 0);
  await page.getByLabel('搜索（标题、ID、学科或方向；多个词须全部匹配）').fill(projectId);
  await page.getByRole('button', { name: '搜索' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-name="projects"] tbody tr').length === 1);
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page), [], scheme);
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.getByRole('link', { name: '固态电解质界面' }).click();
  await page.waitForURL(new RegExp(`/projects/${projectId}$`));
  await page.waitForSelector('html[data-ready="true"]');
  assert.equal(await page.locator('h1').textContent(), '固态电解质界面');
});

test('task statuses change and a phase advances once its tasks are complete', async () => {
  await openProject();
  await page.getByRole('button', { name: '推进阶段' }).click();
  await waitText('workflow_status', '❌ 未推进：');
  const selects = page.locator('select[data-name^="task_phase0_"]');
  assert.equal(await selects.count(), 7);
  // Each change is named by the task's name, as the board shows it.
  const names = ['文献检索', '文献矩阵', '空白识别', '研究设计', '预注册', '伦理与合规', '数据管理'];
  for (let i = 0; i < 7; i++) {
    await selects.nth(i).selectOption('complete');
    await waitText('workflow_status', `✅ ${names[i]} → 已完成`);
  }
  await page.getByRole('button', { name: '推进阶段' }).click();
  await waitText('workflow_status', '✅ 已进入 Phase 1');
  assert.equal(projectFile().phase, 1);
  assert.equal(await page.locator('[data-name="phase_progress_0"] progress').getAttribute('value'), '7');
});

test('a micro-loop runs and its log shows', async () => {
  await page.getByLabel('微循环任务').selectOption('phase1_data_collection');
  await page.getByLabel('迭代次数').fill('2');
  await page.getByRole('button', { name: '运行微循环' }).click();
  await waitText('micro_status', '✅ 数据采集：');
  assert.equal(await page.locator('[data-name="micro_log"] tbody tr').count(), 2);
  assert.equal(projectFile().tasks.phase1_data_collection, 'in_progress');
});

test('the loop starts, runs with the model and without it', async () => {
  await page.getByLabel('max_iterations').fill('2');
  await page.getByRole('button', { name: '启动 Research Loop' }).click();
  await waitText('loop_run_status', '✅ Research Loop 已启动');
  assert.equal(projectFile().loop_config.max_iterations, 2);

  model.queue('```json\n{"hypothesis": "界面层不均匀", "prediction": "寿命延长", "metrics": ["cycle life"]}\n```');
  await page.getByLabel('研究问题 / 假设提示（留空则自动）').fill('为什么短路？');
  await page.getByRole('button', { name: '跑研究（LLM）' }).click();
  await waitText('loop_run_status', '✅ 迭代 #1 完成（LLM 推理已落盘）');
  assert.equal(projectFile().iterations[0].abduction.selected_hypothesis, '界面层不均匀');
  assert.match(await byName('iterations').textContent(), /界面层不均匀/);
  assert.match(await byName('calls_chain').textContent(), /✅ 收据链完整（1 条）/);
  // A row opens its iteration: the call's receipt, the prompt and raw answer on demand.
  await byName('iterations').getByRole('link', { name: '#1' }).click();
  await page.waitForSelector('html[data-ready="true"]');
  assert.match(await byName('iteration_fields').textContent(), /模型调用 model call/);
  assert.doesNotMatch(await byName('iteration_fields').textContent(), /原始回答 raw answer/);
  await page.getByRole('button', { name: '显示提示与原始回答' }).click();
  await page.waitForFunction(
    () => document.querySelector('[data-name="iteration_fields"]').textContent.includes('原始回答 raw answer'));
  assert.match(await byName('iteration_fields').textContent(), /问题：为什么短路？/);
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page), [], scheme);
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await openProject();

  await page.getByLabel('假设提示（无模型迭代）').fill('晶界');
  await page.getByRole('button', { name: '跑一次迭代（无模型）' }).click();
  await waitText('loop_run_status', '✅ 迭代 #2 已记录（无模型）');
  assert.equal(projectFile().iterations.length, 2);
});

test('results are recorded on the iteration and the charts follow', async () => {
  await page.goto(`${origin()}/projects/${projectId}/iterations/1`);
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByLabel('结果摘要').fill('短路时间延长 40%');
  await page.getByLabel('假设状态', { exact: true }).selectOption('supported');
  await page.getByLabel('置信度（0 到 1）').fill('0.8');
  await page.getByLabel('学到的规律（每行一条）').fill('界面层有效\n厚度重要');
  await page.getByRole('button', { name: '记录结果' }).click();
  await waitText('results_status', '✅ 已记录迭代 #1');
  const induction = projectFile().iterations[0].induction;
  assert.equal(induction.hypothesis_status, 'supported');
  assert.equal(induction.confidence, 0.8);
  assert.deepEqual(induction.learned_patterns, ['界面层有效', '厚度重要']);

  await page.getByLabel('置信度（0 到 1）').fill('1.5');
  await page.getByRole('button', { name: '记录结果' }).click();
  await waitText('results_status', '❌ ');
  assert.equal(projectFile().iterations[0].induction.confidence, 0.8);

  await openProject();
  assert.match(await byName('status_chart').textContent(), /支持/);
  // #2 has no results: a gap, not a zero; the dot of #1 tells its value on hover.
  assert.equal(await page.locator('[data-name="confidence_chart"] circle').count(), 1);
  assert.equal(await page.locator('[data-name="confidence_chart"] circle title').textContent(), '#1：0.8');
  assert.match(await byName('confidence_chart').textContent(), /无值/);
});

test('the iteration table filters, sorts and pages in the address', async () => {
  await page.getByLabel('假设状态', { exact: true }).selectOption('supported');
  await page.waitForFunction(() => location.search.includes('status=supported'));
  assert.equal(await page.locator('[data-name="iterations"] tbody tr').count(), 1);
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  assert.equal(await page.locator('[data-name="iterations"] tbody tr').count(), 1);
  assert.equal(await page.getByLabel('假设状态', { exact: true }).inputValue(), 'supported');
  await page.getByLabel('假设状态', { exact: true }).selectOption({ label: '全部' });
  await page.getByLabel('筛选（序号、假设、状态、决定、模型）').fill('晶界');
  await page.waitForFunction(() => location.search.includes('q='));
  await page.waitForFunction(() => document.querySelectorAll('[data-name="iterations"] tbody tr').length === 1);
  await page.getByLabel('筛选（序号、假设、状态、决定、模型）').fill('');
  await page.waitForFunction(() => document.querySelectorAll('[data-name="iterations"] tbody tr').length === 2);
  await page.getByLabel('要比较的迭代（序号，以空格或逗号分隔）').fill('1 2');
  await page.getByRole('button', { name: '比较', exact: true }).click();
  await waitText('compare_status', '已比较 2 次迭代');
  assert.match(await byName('comparison').textContent(), /界面层不均匀[\s\S]*晶界/);
  assert.deepEqual(await axeViolations(page), []);
});

test('no page scrolls sideways as a whole at 390 px', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  for (const path of ['/projects', `/projects/${projectId}`, `/projects/${projectId}/iterations/1`]) {
    await page.goto(`${origin()}${path}`);
    await page.waitForSelector('html[data-ready="true"]');
    const wide = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(wide <= 0, `${path} scrolls ${wide} px sideways`);
  }
  await page.setViewportSize({ width: 1200, height: 900 });
  await openProject();
});

test('convergence shows its reason, and the latest iteration can be redirected', async () => {
  assert.equal(await byName('convergence').textContent(),
    '最新迭代 #2：converge → 已收敛\n原因：迭代 #2 已达到迭代上限 2');
  await page.getByRole('button', { name: '重定向最新迭代（redirect）' }).click();
  await waitText('convergence_status', '✅ 迭代 #2 已重定向');
  assert.match(await byName('convergence').textContent(), /converge → 已重定向/);
  assert.equal(projectFile().iterations[1].decision, 'redirected');
});

test('the project page is accessible in either look', async () => {
  const shot = join(artifactsDir(), 'project-page.png');
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: shot });
  if (process.env.KESTROVA_DOCS_SCREENSHOT) copyFileSync(shot, join(here, '..', 'docs', 'project-page.png'));
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page), [], scheme);
  }
  await page.emulateMedia({ colorScheme: 'light' });
});

test('the three files download under the project id', async () => {
  const projects = join(server.home, '.kestrova-science', 'projects');
  const stored = readFileSync(join(projects, `${projectId}.json`), 'utf8');
  const calls = readFileSync(join(projects, projectId, 'calls.jsonl'), 'utf8');
  for (const [name, file] of [[`下载项目文件（${projectId}.json）`, `${projectId}.json`],
                              [`下载 Markdown 报告（${projectId}.md）`, `${projectId}.md`],
                              [`下载模型调用收据（${projectId}-calls.jsonl）`, `${projectId}-calls.jsonl`]]) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name }).click()]);
    assert.equal(download.suggestedFilename(), file);
    const text = readFileSync(await download.path(), 'utf8');
    if (file.endsWith('.jsonl')) {
      assert.equal(text, calls);
      assert.equal(JSON.parse(text.split('\n')[0]).outcome, 'model_filled');
    } else if (file.endsWith('.json')) {
      assert.equal(text, stored);
    } else {
      assert.match(text, /固态电解质界面[\s\S]*Model call: [\s\S]*界面层不均匀/);
    }
  }
});

test('an unknown project is a not-found page', async () => {
  const res = await page.goto(`${origin()}/projects/proj-000000000000`);
  assert.equal(res.status(), 404);
  assert.deepEqual(problems, []);
});
