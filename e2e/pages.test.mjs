// More than one page in a real browser: routes with parameters, the
// navigation bar, links, a not-found page, a download, and a table, a
// progress bar and charts that handlers update.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, artifactsDir, httpRequest } from './harness.mjs';

const DEMO = process.env.KESTROVA_UI_DEMO;
let server;
let browser;
let page;
const problems = [];

before(async () => {
  assert.ok(DEMO, 'KESTROVA_UI_DEMO names the demo page executable');
  server = await startServer({ command: DEMO });
  browser = await launchBrowser();
  page = browser.page;
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error' && !/404/.test(m.text())) problems.push(`console: ${m.text()}`); });
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready="true"]');
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const base = () => server.origin;
const current = () => page.locator('nav a[aria-current="page"]').textContent();

test('the navigation bar leads between pages and marks the current one', async () => {
  assert.equal(await page.locator('nav').count(), 1);
  assert.equal(await current(), 'Demo');
  await page.getByRole('navigation').getByRole('link', { name: 'Projects' }).click();
  await page.waitForURL(`${base()}/projects`);
  await page.waitForSelector('html[data-ready="true"]');
  assert.equal(await current(), 'Projects');
  assert.equal(await page.locator('h1').textContent(), 'Projects');
});

test('a table shows its rows as text, with links to other pages', async () => {
  await page.goto(`${base()}/projects`);
  const table = page.getByRole('table', { name: 'Saved projects' });
  const cells = await table.locator('tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(cells, [['Project', 'Iterations'], ['p1', '1'], ['p2', '<b>2</b>'], ['研究 1', '1']]);
  assert.equal(await table.locator('b').count(), 0);
  await table.getByRole('link', { name: '研究 1' }).click();
  await page.waitForSelector('html[data-ready="true"]');
  assert.equal(await page.locator('h1').textContent(), 'Project 研究 1');
  assert.equal(await page.locator('nav a[aria-current]').count(), 0);  // no entry for this page
});

test('a parameter that names nothing gives a not-found page; an unknown path a 404', async () => {
  const response = await page.goto(`${base()}/projects/p9`);
  assert.equal(response.status(), 404);
  assert.equal(await page.locator('h1').textContent(), '找不到这个页面');
  assert.ok((await page.locator('main').textContent()).includes('No project "p9".'));
  assert.equal(await page.locator('nav a').count(), 2);
  assert.equal((await page.goto(`${base()}/nowhere`)).status(), 404);
  assert.equal((await page.goto(`${base()}/projects/a%2Fb`)).status(), 404);
});

test('progress, charts and the table follow a handler', async () => {
  await page.goto(`${base()}/projects/p1?tab=1`);
  await page.waitForSelector('html[data-ready="true"]');
  const bar = page.getByRole('progressbar');
  assert.deepEqual(await bar.evaluate((el) => [el.labels[0].textContent, el.value, el.max]), ['Iterations', 3, 10]);
  assert.equal(await page.locator('.ui-progress-number').textContent(), '3 / 10');
  const chart = page.getByRole('img', { name: /Scores/ });
  assert.equal(await chart.locator('circle').count(), 3);
  assert.match(await chart.evaluate((el) => el.querySelector('desc').textContent), /折线图，共 3 个点/);
  const shown = await chart.boundingBox();
  assert.ok(shown.width > 300 && shown.height > 100, `the chart is drawn (${JSON.stringify(shown)})`);
  assert.ok((await page.getByRole('img', { name: /Findings <per phase>/ }).locator('rect').count()) === 3);

  await page.getByRole('button', { name: 'Add iteration' }).click();
  await page.waitForFunction(() => document.querySelector('[data-name="status"]').textContent === 'iteration 4 added');
  assert.equal(await page.locator('.ui-progress-number').textContent(), '4 / 10');
  assert.deepEqual(await page.getByRole('progressbar').evaluate((el) => [el.labels[0].textContent, el.value]),
    ['Iterations', 4]);
  assert.equal(await page.getByRole('img', { name: /Scores/ }).locator('circle').count(), 4);
  assert.equal(await page.getByRole('table', { name: 'Iterations so far' }).locator('tbody tr').count(), 4);
  await page.screenshot({ path: join(artifactsDir(), 'project-page.png'), fullPage: true });
});

test('a link downloads the export with its file name', async () => {
  await page.goto(`${base()}/projects/%E7%A0%94%E7%A9%B6%201`);
  await page.waitForSelector('html[data-ready="true"]');
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('link', { name: 'Export as JSON' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), '研究 1.json');
  assert.deepEqual(JSON.parse(readFileSync(await download.path(), 'utf8')), { project_id: '研究 1' });
  // Outside the browser, without its cookie, the export is refused.
  const outside = await httpRequest({ port: server.port, host: new URL(base()).host, path: '/projects/p1/export.json' });
  assert.equal(outside.status, 403);
  assert.deepEqual(problems, []);
});
