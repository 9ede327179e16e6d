// Several models asked at once in a real browser: two model services on
// 127.0.0.1 answer side by side on a project's page, one answer is recorded,
// and the models page ("模型") judges them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser } from './harness.mjs';
import { startFakeModel } from './fake-model.mjs';
import { axeViolations } from './axe.mjs';

const SERVER = process.env.KESTROVA_WORKBENCH_SERVER;
let first;
let second;
let server;
let browser;
let page;
let projectId;
const problems = [];

const byName = (name) => page.locator(`[data-name="${name}"]`);
const origin = () => server.origin;
const dataDir = () => join(server.home, '.kestrova-science');
const projectFile = () => JSON.parse(readFileSync(join(dataDir(), 'projects', `${projectId}.json`), 'utf8'));
const stateRow = () => page.evaluate(() => {
  const rows = [...document.querySelectorAll('[data-name="comparison_answers"] tbody tr')];
  const row = rows.find((r) => r.cells[0]?.textContent === '状态');
  return row ? [...row.cells].slice(1).map((c) => c.textContent) : [];
});

before(async () => {
  assert.ok(SERVER, 'KESTROVA_WORKBENCH_SERVER names the workbench server executable');
  first = await startFakeModel();
  second = await startFakeModel();
  first.queue(JSON.stringify({ hypothesis: '界面层不均匀导致枝晶', prediction: '临界电流提高 30%' }));
  second.queue('只是一段文字');
  server = await startServer({ command: SERVER });
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(join(dataDir(), 'profiles.json'), JSON.stringify({
    profiles: [
      { name: 'first', base_url: first.baseUrl, api_key: 'sk-e2e-first', model: 'model-first' },
      { name: 'second', base_url: second.baseUrl, api_key: 'sk-e2e-second', model: 'model-second' },
    ],
  }), { mode: 0o600 });
  browser = await launchBrowser({ viewport: { width: 1200, height: 900 } });
  page = browser.page;
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByLabel('学科').selectOption({ index: 1 });
  await page.waitForFunction(() => document.querySelector('[data-name="direction"]').options.length > 1);
  await page.getByLabel('研究方向').selectOption({ index: 1 });
  await page.getByLabel('课题标题').fill('两个模型');
  await page.getByRole('button', { name: '创建项目' }).click();
  await page.waitForFunction(() => document.querySelector('[data-name="project_status"]')?.textContent.startsWith('✅'));
  projectId = await page.getByLabel('选择项目').inputValue();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await first?.close();
  await second?.close();
});

test('two models answer side by side and only the chosen answer is recorded', async () => {
  await page.goto(`${origin()}/projects/${projectId}`);
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByLabel('回答者 1', { exact: true }).selectOption('first');
  await page.getByLabel('回答者 2', { exact: true }).selectOption('second');
  await page.getByLabel('比较的研究问题（留空则自动）').fill('枝晶从哪里来？');
  await page.getByRole('button', { name: '同时询问' }).click();
  await page.waitForFunction(() => document.querySelector('[data-name="comparison_status"]')?.textContent
    .startsWith('全部回答已结束'));
  assert.deepEqual(await stateRow(), ['✅ 已回答', '⚠️ 没有结构化回答（不能记录）']);
  assert.equal(projectFile().iterations.length, 0);
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page), [], scheme);
  }
  await page.getByRole('button', { name: '记录为迭代' }).click();
  await page.waitForFunction(() => document.querySelector('[data-name="comparison_choice_status"]')?.textContent
    .startsWith('✅ 已把回答 A 记录为迭代 #1'));
  const its = projectFile().iterations;
  assert.equal(its.length, 1);
  assert.equal(its[0].abduction.selected_hypothesis, '界面层不均匀导致枝晶');
  assert.equal(first.requests.length, 1);
  assert.equal(second.requests.length, 1);
});

test('the models page judges each model, in either look', async () => {
  await page.getByRole('navigation').getByRole('link', { name: '模型' }).click();
  await page.waitForURL(/\/models$/);
  await page.waitForSelector('html[data-ready="true"]');
  const rows = await byName('scorecard').locator('tbody tr').allTextContents();
  assert.equal(rows.length, 2);
  assert.match(rows.join('\n'), /model-first/);
  assert.match(rows.join('\n'), /model-second/);
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page), [], scheme);
  }
  assert.deepEqual(problems, []);
});
