// Research runs belong to the program, in a real browser: a run goes on when
// its page is left, every open page of the project follows it and every page
// says how many wait, Escape cancels, and stopping the server cancels what
// still waits, with every call's receipt on record.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, waitFor, stopChild } from './harness.mjs';
import { startFakeModel } from './fake-model.mjs';

const SERVER = process.env.KESTROVA_WORKBENCH_SERVER;
let model;
let server;
let browser;
let workbench;  // a tab on "/"
let project;    // a second tab, on the project's page
let projectId;
const problems = [];

const origin = () => server.origin;
const dataDir = () => join(server.home, '.kestrova-science', 'projects');
const iterations = () => JSON.parse(readFileSync(join(dataDir(), `${projectId}.json`), 'utf8')).iterations;
const receipts = () => readFileSync(join(dataDir(), projectId, 'calls.jsonl'), 'utf8')
  .split('\n').filter(Boolean).map((line) => JSON.parse(line));
const text = (page, name) => page.locator(`[data-name="${name}"]`).textContent();
const waitText = (page, name, prefix) => page.waitForFunction(
  ([n, p]) => document.querySelector(`[data-name="${n}"]`)?.textContent.startsWith(p), [name, prefix],
  { timeout: 15000 });
const navStatus = (page) => page.locator('#ui-nav-status');

async function open(page, path) {
  await page.goto(`${origin()}${path}`);
  await page.waitForSelector('html[data-ready="true"]');
}

before(async () => {
  assert.ok(SERVER, 'KESTROVA_WORKBENCH_SERVER names the workbench server executable');
  model = await startFakeModel();
  model.queue('{"hypothesis": "界面层不均匀"}');
  server = await startServer({ command: SERVER });
  browser = await launchBrowser({ viewport: { width: 1200, height: 900 } });
  workbench = browser.page;
  workbench.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await workbench.goto(server.url);
  await workbench.waitForSelector('html[data-ready="true"]');
  await workbench.getByLabel('Base URL').fill(model.baseUrl);
  await workbench.getByLabel('API Key').fill('sk-e2e-runs');
  await workbench.getByRole('button', { name: '保存设置' }).click();
  await waitText(workbench, 'settings_status', '✅');
  await workbench.getByLabel('学科').selectOption({ index: 1 });
  await workbench.waitForFunction(() => document.querySelector('[data-name="direction"]').options.length > 1);
  await workbench.getByLabel('研究方向').selectOption({ index: 1 });
  await workbench.getByLabel('课题标题').fill('固态电解质界面');
  await workbench.getByRole('button', { name: '创建项目' }).click();
  await waitText(workbench, 'project_status', '✅ 已创建 ');
  projectId = await workbench.getByLabel('选择项目').inputValue();
  project = await browser.context.newPage();
  project.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await open(project, `/projects/${projectId}`);
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await model?.close();
});

test('a run goes on when its page is left; the other tab follows it and every page counts it', async () => {
  model.hold();
  await workbench.getByRole('button', { name: '跑研究（LLM）' }).click();
  await waitFor(() => model.requests.length === 1, { what: 'the model to be asked' });
  await open(workbench, '/projects');  // the page that started the run is gone
  await workbench.waitForFunction(() => document.getElementById('ui-nav-status').textContent === '⏳ 1 次研究进行中',
    null, { timeout: 10000 });
  assert.equal(await navStatus(workbench).getAttribute('href'), '/projects');
  await waitText(project, 'loop_run_status', '⏳ 等待模型回答…');
  assert.equal(await navStatus(project).textContent(), '⏳ 1 次研究进行中');

  model.release();
  await waitText(project, 'loop_run_status', '✅ 迭代 #1 完成（LLM 推理已落盘）');
  assert.equal(iterations().length, 1);
  assert.equal(iterations()[0].abduction.selected_hypothesis, '界面层不均匀');
  await workbench.waitForFunction(() => document.getElementById('ui-nav-status').hidden, null, { timeout: 10000 });
  assert.match(await text(project, 'history_summary'), /共 1 次迭代/);
});

test('a project page reloaded while its run waits follows it to its end', async () => {
  model.hold();
  await project.getByRole('button', { name: '跑研究（LLM）' }).click();
  await waitFor(() => model.requests.length === 2, { what: 'the second question' });
  await project.reload();
  await project.waitForSelector('html[data-ready="true"]');
  await waitText(project, 'loop_run_status', '⏳ 等待模型回答…');
  assert.equal(await project.locator('[data-name="cancel_research"]').isHidden(), false);
  model.release();
  await waitText(project, 'loop_run_status', '✅ 迭代 #2 ');
  assert.equal(iterations().length, 2);
});

test('Escape cancels a waiting run; nothing is recorded but its receipt', async () => {
  model.hold();
  await project.getByRole('button', { name: '跑研究（LLM）' }).click();
  await waitFor(() => model.requests.length === 3, { what: 'the third question' });
  // The model may hear the question before the page hears that its run waits.
  await project.locator('[data-name="cancel_research"]').waitFor({ state: 'visible' });
  await project.keyboard.press('Escape');
  await waitText(project, 'loop_run_status', '已取消');
  model.release();
  assert.equal(iterations().length, 2);
  await waitFor(() => receipts().length === 3, { what: 'the cancelled call\'s receipt' });
  assert.deepEqual(receipts().map((r) => r.outcome), ['model_filled', 'model_filled', 'cancelled']);
  assert.deepEqual(receipts().map((r) => r.front_end), ['page', 'console', 'console']);
  for (const line of readFileSync(join(dataDir(), projectId, 'calls.jsonl'), 'utf8').split('\n'))
    assert.ok(!line.includes('sk-e2e-runs'), 'a receipt holds the key');
});

test('stopping the server cancels the run that waits, cleanly', async () => {
  model.hold();
  await project.getByRole('button', { name: '跑研究（LLM）' }).click();
  await waitFor(() => model.requests.length === 4, { what: 'the fourth question' });
  const result = await stopChild(server.child, 10000);  // SIGTERM; the home stays until after()
  assert.deepEqual(result, { code: 0, signal: null }, server.child.output);
  model.release();
  assert.equal(iterations().length, 2);
  assert.equal(receipts().at(-1).outcome, 'cancelled');
  assert.deepEqual(problems, []);
});
