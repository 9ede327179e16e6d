// The demo page in a real browser: every widget kind, events, updates,
// failure notices and text that stays text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, launchBrowser, artifactsDir } from './harness.mjs';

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
  page.on('dialog', (d) => { problems.push(`dialog: ${d.message()}`); d.dismiss(); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready="true"]');
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const label = (name) => page.locator(`[data-name="${name}"]`);
const text = async (name) => label(name).evaluate((el) => el.textContent);

test('text with markup stays text, line breaks kept', async () => {
  assert.equal(await text('markup'), '<b>not bold</b> & <script>alert(1)</script>\nsecond line');
  assert.equal(await page.locator('main b').count(), 0);
  assert.equal(await label('markup').evaluate((el) => getComputedStyle(el).whiteSpace), 'pre-wrap');
  const box = await label('markup').boundingBox();
  assert.ok(box.height > 30, 'two lines shown');
});

test('typed text reaches the handler; the handler can replace input values', async () => {
  assert.equal(await page.getByLabel('Secret').getAttribute('type'), 'password');
  await page.getByLabel('Name').fill('Grace <Hopper>');
  await page.getByLabel('Secret').fill('k3y');
  await page.getByRole('button', { name: 'Greet' }).click();
  await page.waitForFunction(() => document.querySelector('[data-name="greeting"]').textContent.startsWith('Hello'));
  assert.equal(await text('greeting'), 'Hello, Grace <Hopper>!\nYour secret has 3 characters.');
  await page.getByRole('button', { name: 'Reset name' }).click();
  await page.waitForFunction(() => document.getElementById('w4').value === '');
});

test('choosing fills the dependent select; nothing chosen shows nothing', async () => {
  const field = page.getByLabel('Field');
  const topic = page.getByLabel('Topic');
  const state = (loc) => loc.evaluate((s) => ({
    index: s.selectedIndex,
    shown: s.selectedIndex >= 0 ? s.options[s.selectedIndex].text : null,
    options: [...s.options].slice(1).map((o) => [o.value, o.text]),
  }));
  assert.deepEqual(await state(field), {
    index: 0, shown: '',
    options: [['physics', '⚛️ Physics / 物理'], ['biology', '🧬 Biology / 生物'], ['empty', '∅ Nothing here']],
  });

  await field.selectOption('physics');
  await page.waitForFunction(() => document.getElementById('w12').options.length === 3);
  assert.deepEqual(await state(topic), { index: 0, shown: '', options: [['optics', 'Optics'], ['quantum', 'Quantum <matter>']] });
  await topic.selectOption('quantum');
  await page.getByRole('button', { name: 'Show choice' }).click();
  await page.waitForFunction(() => document.querySelector('[data-name="choice"]').textContent.includes('topic'));
  assert.equal(await text('choice'), 'field: physics, topic: quantum');

  await field.selectOption('biology');
  await page.waitForFunction(() => document.getElementById('w12').options.length === 2);
  assert.deepEqual(await state(topic), { index: 0, shown: '', options: [['genetics', 'Genetics']] });

  await page.getByRole('button', { name: 'Clear field' }).click();
  await page.waitForFunction(() => document.getElementById('w11').selectedIndex === 0);
  assert.equal(await field.inputValue(), '');
});

test('clicks are handled in order, one at a time', async () => {
  const count = page.getByRole('button', { name: 'Count' });
  for (let i = 0; i < 5; i++) await count.click();
  await page.waitForFunction(() => document.querySelector('[data-name="counter"]').textContent === '5');
});

test('a failing handler keeps its changes and shows a notice', async () => {
  await page.getByRole('button', { name: 'Fail' }).click();
  const toast = page.getByRole('alert');
  await toast.waitFor();
  assert.equal(await toast.textContent(), 'the <demo> handler failed on purpose');
  assert.equal(await text('greeting'), 'about to fail');
  // The page goes on working.
  await page.getByRole('button', { name: 'Count' }).click();
  await page.waitForFunction(() => document.querySelector('[data-name="counter"]').textContent === '6');
});

test('a button is busy while its handler runs and keeps the focus', async () => {
  const slow = page.getByRole('button', { name: 'Slow' });
  await slow.focus();
  await page.keyboard.press('Enter');
  assert.equal(await slow.getAttribute('aria-busy'), 'true');
  assert.equal(await slow.getAttribute('aria-disabled'), 'true');
  assert.equal(await slow.evaluate((el) => el.disabled), false);
  assert.equal(await slow.textContent(), 'Slow');
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
  assert.equal(await focused(), 'w19');
  await page.keyboard.press('Enter');  // pressed again while busy: nothing more is sent
  await page.waitForFunction(() => !document.getElementById('w19').hasAttribute('aria-busy'));
  assert.equal(await slow.getAttribute('aria-disabled'), null);
  assert.equal(await focused(), 'w19');
});

test('Enter in an input presses its button', async () => {
  await page.getByLabel('Name').fill('Enter key');
  await page.getByLabel('Name').press('Enter');
  await page.waitForFunction(() => document.querySelector('[data-name="greeting"]').textContent.includes('Enter key'));
  assert.equal(await page.locator('[data-name="greeting"]').getAttribute('role'), 'status');
});

test('utility classes take effect', async () => {
  const heading = page.locator('#w1');
  const style = await heading.evaluate((el) => {
    const s = getComputedStyle(el);
    return [s.fontSize, s.lineHeight, s.fontWeight];
  });
  assert.deepEqual(style, ['24px', '32px', '700']);
  assert.equal(await page.getByLabel('Secret').evaluate((el) => el.getBoundingClientRect().width), 384);
  assert.equal(await page.getByLabel('Name').evaluate((el) => el.getBoundingClientRect().width), 256);
  assert.equal(await page.locator('#w3').evaluate((el) => getComputedStyle(el).marginTop), '16px');
});

test('screenshot', async () => {
  await page.screenshot({ path: join(artifactsDir(), 'demo-page.png'), fullPage: true });
});

test('a reload is a new visit', async () => {
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  assert.equal(await text('counter'), '0');
  assert.equal(await page.getByLabel('Name').inputValue(), 'Ada');
  await page.getByRole('button', { name: 'Count' }).click();
  await page.waitForFunction(() => document.querySelector('[data-name="counter"]').textContent === '1');
  assert.deepEqual(problems, []);
});
