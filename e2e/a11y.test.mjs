// axe-core in Chromium finds nothing on any page the demo serves, in the
// light and the dark look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser } from './harness.mjs';
import { axeViolations } from './axe.mjs';

const DEMO = process.env.KESTROVA_UI_DEMO;
let server;
let browser;
let page;

before(async () => {
  assert.ok(DEMO, 'KESTROVA_UI_DEMO names the demo page executable');
  server = await startServer({ command: DEMO });
  browser = await launchBrowser();
  page = browser.page;
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready="true"]');
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

for (const scheme of ['light', 'dark']) {
  for (const path of ['/', '/projects', '/projects/p1', '/projects/%E7%A0%94%E7%A9%B6%201', '/projects/none']) {
    test(`${path} (${scheme})`, async () => {
      await page.emulateMedia({ colorScheme: scheme });
      await page.goto(`${server.origin}${path}`);
      await page.waitForLoadState('load');
      assert.deepEqual(await axeViolations(page), []);
    });
  }
}

test('after handlers have changed the page', async () => {
  await page.emulateMedia({ colorScheme: 'light' });
  await page.goto(`${server.origin}/`);
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByRole('button', { name: 'Greet' }).click();
  await page.waitForFunction(() => document.querySelector('[data-name="greeting"]').textContent !== '');
  await page.getByLabel('Field').selectOption('physics');
  await page.waitForFunction(() => document.getElementById('w12').options.length === 3);
  assert.deepEqual(await axeViolations(page), []);
});
