// The projects page in a real browser: one line per project, the view in the
// address, archive, trash and restore, files that cannot be read, and no
// page-wide sideways scroll at 390 px.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, tempDir } from './harness.mjs';
import { axeViolations } from './axe.mjs';

const SERVER = process.env.KESTROVA_WORKBENCH_SERVER;
let server;
let home;
let browser;
let page;
const problems = [];
const ids = [];

const rows = () => page.locator('[data-name="projects"] tbody tr');
const origin = () => server.origin;
const ready = () => page.waitForSelector('html[data-ready="true"]');
const waitRows = (n) => page.waitForFunction(
  (count) => document.querySelectorAll('[data-name="projects"] tbody tr').length === count, n);
const waitText = (name, prefix) => page.waitForFunction(
  ([n, p]) => document.querySelector(`[data-name="${n}"]`)?.textContent.startsWith(p), [name, prefix]);

before(async () => {
  assert.ok(SERVER, 'KESTROVA_WORKBENCH_SERVER names the workbench server executable');
  home = tempDir('kestrova-projects-e2e-');
  const projects = join(home.path, '.kestrova-science', 'projects');
  mkdirSync(projects, { recursive: true });
  server = await startServer({ command: SERVER, home: home.path });
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
  page = browser.page;
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  // One project made on the Workbench page, then copies of its file with
  // long titles and other phases and modes.
  await page.goto(server.url);
  await ready();
  await page.getByLabel('学科').selectOption({ index: 1 });
  await page.waitForFunction(() => document.querySelector('[data-name="direction"]').options.length > 1);
  await page.getByLabel('研究方向').selectOption({ index: 1 });
  await page.getByLabel('课题标题').fill('固态电解质界面');
  await page.getByRole('button', { name: '创建项目' }).click();
  await waitText('project_status', '✅ 已创建 ');
  const first = await page.getByLabel('选择项目').inputValue();
  const text = JSON.parse(readFileSync(join(projects, `${first}.json`), 'utf8'));
  ids.push(first);
  for (let i = 1; i < 60; i += 1) {
    const id = `proj-e2e${String(i).padStart(6, '0')}`;
    const title = i % 2 ? `Very long title of a study on interfaces and dendrites number ${i}` : `短题 ${i}`;
    writeFileSync(join(projects, `${id}.json`), JSON.stringify(
      { ...text, project_id: id, title, phase: i % 3, research_mode: i % 4 ? 'linear' : 'loop' }, null, 2));
    ids.push(id);
  }
  writeFileSync(join(projects, 'cut.json'), '{"project_id": "cut", "ti');
});

after(async () => {
  await browser?.close();
  await server?.stop();
  home?.remove();
  assert.deepEqual(problems, []);
});

test('one line per project at 1280 px, fifty a page, the unreadable file named', async () => {
  await page.goto(`${origin()}/projects`);
  await ready();
  assert.equal(await rows().count(), 50);
  const heights = await rows().evaluateAll((trs) => trs.map((tr) => tr.getBoundingClientRect().height));
  const line = await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector('[data-name="projects"] td')).lineHeight) || 24);
  assert.ok(Math.max(...heights) < 2 * line, `rows of ${Math.max(...heights)} px for lines of ${line} px`);
  assert.match(await page.locator('[data-name="unreadable"]').textContent(), /1 个项目文件无法读取[\s\S]*cut\.json/);
  const wide = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(wide <= 0, `/projects scrolls ${wide} px sideways at 1280 px`);
});

test('sort, filters, search and paging live in the address', async () => {
  await page.goto(`${origin()}/projects`);
  await ready();
  await page.getByLabel('排序').selectOption('title-asc');
  await page.waitForFunction(() => location.search === '?sort=title-asc');
  await page.getByLabel('阶段').selectOption('1');
  await page.waitForFunction(() => location.search.includes('phase=1'));
  await page.getByLabel(/^搜索/).fill('long 13');
  await page.waitForFunction(() => location.search.includes('q=long%2013'));
  await waitRows(1);
  assert.match(await rows().first().textContent(), /number 13/);
  await page.reload();
  await ready();
  assert.equal(await rows().count(), 1);
  assert.equal(await page.getByLabel(/^搜索/).inputValue(), 'long 13');
  await page.goto(`${origin()}/projects?page=2`);
  await ready();
  assert.equal(await rows().count(), 10);
  await page.getByRole('button', { name: '上一页' }).click();
  await page.waitForFunction(() => location.search === '');
  await waitRows(50);
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page), [], scheme);
  }
  await page.emulateMedia({ colorScheme: 'light' });
});

test('archive, trash and restore, each without a question', async () => {
  const id = ids[5];
  await page.goto(`${origin()}/projects?q=${id}`);
  await ready();
  await waitRows(1);
  await page.getByRole('button', { name: '归档', exact: true }).click();
  await waitText('manage_status', '✅ 已归档');
  await waitRows(0);
  await page.getByLabel('归档').selectOption('only');
  await waitRows(1);
  await page.getByRole('button', { name: '取消归档' }).click();
  await waitText('manage_status', '✅ 已取消归档');
  await waitRows(0);
  await page.getByLabel('归档').selectOption({ label: '未归档的' });
  await waitRows(1);
  await page.getByRole('button', { name: '移到回收站' }).click();
  await waitText('manage_status', '✅ 已把');
  await waitRows(0);
  await page.getByRole('link', { name: '回收站' }).click();
  await page.waitForURL(/view=trash/);
  await ready();
  assert.equal(await page.locator('[data-name="trash"] tbody tr').count(), 1);
  assert.deepEqual(await axeViolations(page), []);
  await page.getByRole('button', { name: '恢复' }).click();
  await waitText('trash_status', '✅ 已恢复项目');
  await page.waitForFunction(() => document.querySelectorAll('[data-name="trash"] tbody tr').length === 0);
});

test('notes on the project page are accessible', async () => {
  await page.goto(`${origin()}/projects/${ids[0]}`);
  await ready();
  await page.getByLabel('项目备注').fill('先看界面层');
  await page.getByRole('button', { name: '保存备注' }).click();
  await waitText('project_note_status', '✅');
  assert.deepEqual(await axeViolations(page), []);
});

test('no sideways scroll of the whole page at 390 px', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  for (const path of ['/projects', '/projects?view=trash', '/projects?archived=all&sort=title-desc']) {
    await page.goto(`${origin()}${path}`);
    await ready();
    const wide = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(wide <= 0, `${path} scrolls ${wide} px sideways`);
  }
});
