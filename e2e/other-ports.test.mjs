// A browser visit's credential stays with the workbench's own server. Once the
// printed address is open, the same browser visits another program's server on
// another loopback port: that server's page, with images, a frame and a fetch
// from it under each loopback name, and links followed from the Workbench.
// Nothing that server receives (cookies, headers, addresses, Referer) opens
// the page when it is sent again to the workbench's port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startServer, launchBrowser, httpRequest, waitFor } from './harness.mjs';

const SERVER = process.env.KESTROVA_WORKBENCH_SERVER;
const KEY = 'sk-other-ports-never-leaves';
let server;
let browser;
let page;
let other;
const received = [];

// Another program's server on 127.0.0.1 that records every request it gets.
async function startOther() {
  const srv = createServer((req, res) => {
    received.push({ method: req.method, url: req.url, headers: req.headers });
    const port = srv.address().port;
    if (req.url === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!DOCTYPE html><title>another program</title>
<img src="http://127.0.0.1:${port}/by-address.png" alt="">
<img src="http://localhost:${port}/by-name.png" alt="">
<iframe src="http://localhost:${port}/frame" title="frame"></iframe>
<a id="onward" href="http://127.0.0.1:${port}/followed">onward</a>
<script>fetch('http://localhost:${port}/fetched', { credentials: 'include', mode: 'no-cors' });</script>`);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end('ok');
  });
  await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
  return {
    port: srv.address().port,
    close: () => {
      srv.closeAllConnections?.();
      return new Promise((resolve) => srv.close(resolve));
    },
  };
}

const got = (url) => waitFor(() => received.some((r) => r.url === url), { what: `a request for ${url}` });

before(async () => {
  assert.ok(SERVER, 'KESTROVA_WORKBENCH_SERVER names the workbench server executable');
  other = await startOther();
  server = await startServer({ command: SERVER });
  browser = await launchBrowser();
  page = browser.page;
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready="true"]');
  // A stored key is what a leaked credential would hand over.
  await page.getByLabel('API Key').fill(KEY);
  await page.getByRole('button', { name: '保存设置' }).click();
  await page.waitForFunction(() => document.querySelector('[data-name="settings_status"]').textContent.startsWith('✅'));

  // Links followed from the Workbench to the other server, by each loopback name.
  for (const [name, host] of [['by-address', '127.0.0.1'], ['by-name', 'localhost']]) {
    await page.evaluate(([n, href]) => {
      const a = document.createElement('a');
      a.id = n;
      a.href = href;
      a.textContent = n;
      document.body.append(a);
    }, [name, `http://${host}:${other.port}/from-workbench-${name}`]);
    await page.click(`#${name}`);
    await got(`/from-workbench-${name}`);
    await page.goto(server.url);
    await page.waitForSelector('html[data-ready="true"]');
  }
  // The other server's own page, opened by each name, and a link on it.
  for (const host of ['127.0.0.1', 'localhost']) {
    await page.goto(`http://${host}:${other.port}/`);
    for (const url of ['/by-address.png', '/by-name.png', '/frame', '/fetched']) await got(url);
  }
  await page.click('#onward');
  await got('/followed');
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await other?.close();
});

// Each request again, to the workbench's port: its address and then "/", with
// every header it came with but those any program sets as it likes (the host,
// the fetch metadata, Referer and Origin), under every name of the workbench.
async function replays() {
  const hosts = [`127.0.0.1:${server.port}`, `localhost:${server.port}`, new URL(server.origin).host];
  const answers = [];
  for (const r of received) {
    const headers = Object.fromEntries(Object.entries(r.headers).filter(([name]) =>
      !/^(host|sec-fetch-.*|referer|origin|connection|content-length|accept-encoding)$/.test(name)));
    for (const host of new Set(hosts)) {
      for (const path of new Set([r.url, '/'])) {
        const res = await httpRequest({ port: server.port, host, path, headers });
        answers.push({ what: `${r.url} replayed as ${host}${path}`, sent: headers, ...res });
      }
    }
  }
  return answers;
}

test('the other server received requests from the same browser', () => {
  assert.ok(received.length >= 8, JSON.stringify(received, null, 1));
});

test('nothing the other server received names the workbench or carries its secrets', () => {
  const text = JSON.stringify(received);
  for (const secret of [server.token, KEY, `127.0.0.1:${server.port}`, `localhost:${server.port}`,
    new URL(server.origin).host]) {
    assert.ok(!text.includes(secret), `the other server received ${secret}: ${text}`);
  }
  const followed = received.filter((r) => r.url.startsWith('/from-workbench-'));
  assert.equal(followed.length, 2);
  for (const r of followed) assert.equal(r.headers.referer, undefined, `${r.url} came with a Referer`);
});

test('nothing the other server received opens the page at the workbench', async () => {
  for (const answer of await replays()) {
    assert.ok(answer.status >= 400 && !answer.body.includes('data-visit'),
      `${answer.what} with ${JSON.stringify(answer.sent)} was answered ${answer.status}`);
  }
});

test('what the browser keeps for the workbench does open it, sent the same way', async () => {
  // The replays above would have caught a cookie: the browser's own opens the page.
  const cookies = (await browser.context.cookies(server.origin)).map((c) => `${c.name}=${c.value}`).join('; ');
  const res = await httpRequest({ port: server.port, host: new URL(server.origin).host, path: '/',
    headers: { cookie: cookies } });
  assert.equal(res.status, 200);
  assert.ok(res.body.includes('data-visit'));
  await page.goto(`${server.origin}/`);
  await page.waitForSelector('html[data-ready="true"]');
  assert.equal(await page.getByLabel('API Key').inputValue(), KEY);
});
