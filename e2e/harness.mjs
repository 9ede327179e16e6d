// Shared pieces of the browser and window tests: a free port, a page server
// started as a child process with its own HOME, Debian's Chromium driven by
// playwright-core, and an Xvfb display.
import { spawn, execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, mkdirSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { request as httpRequestOf } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

export const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Where tests leave screenshots: $KESTROVA_E2E_ARTIFACTS or e2e/test-results.
export function artifactsDir() {
  const dir = process.env.KESTROVA_E2E_ARTIFACTS || join(here, 'test-results');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// A fresh directory, removed by the returned cleanup.
export function tempDir(prefix = 'kestrova-e2e-') {
  const path = mkdtempSync(join(tmpdir(), prefix));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls check() until it returns a truthy value or timeoutMs passes.
export async function waitFor(check, { timeoutMs = 15000, intervalMs = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(intervalMs);
  }
}

// Waits until the element of page named name (its data-name) shows a text
// that starts with prefix; on time-out, fails saying what it shows.
export async function waitForText(page, name, prefix, { timeoutMs = 15000 } = {}) {
  try {
    await page.waitForFunction(
      ([n, p]) => document.querySelector(`[data-name="${n}"]`)?.textContent.startsWith(p), [name, prefix],
      { timeout: timeoutMs });
  } catch (e) {
    const shown = await page.locator(`[data-name="${name}"]`).textContent().catch(() => '(none)');
    throw new Error(`${name} shows "${shown}", not "${prefix}…": ${e.message}`);
  }
}

// Runs a command in a process group of its own, so that stopChild also ends
// whatever helpers it started.
export function spawnChild(command, args, env) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

function signalGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    try { child.kill(signal); } catch { /* gone */ }
  }
}

// Ends a child and its process group: SIGTERM, then SIGKILL after graceMs.
// Resolves with the child's own exit.
export async function stopChild(child, graceMs = 3000) {
  let result;
  if (child.exitCode !== null || child.signalCode !== null) {
    result = await child.exited;
  } else {
    signalGroup(child, 'SIGTERM');
    const timer = setTimeout(() => signalGroup(child, 'SIGKILL'), graceMs);
    result = await child.exited;
    clearTimeout(timer);
  }
  signalGroup(child, 'SIGKILL');  // helpers the child left behind
  child.stdout?.destroy();
  child.stderr?.destroy();
  return result;
}

// Starts a page server executable on a free port and waits until it answers
// and has printed the address to open.
//   command: the executable; args(port): its arguments (default [String(port)]);
//   home: the HOME it runs with (a fresh temporary one when absent, removed on stop);
//   env: more environment.
// The server runs with a known access token (KESTROVA_TOKEN); url is the
// address it prints, token included; origin is where that address leads a
// browser (the launch's own host name under localhost, which Chromium
// resolves itself and Node does not: see httpRequest).
// Returns { port, url, token, origin, child, home, stop }.
export async function startServer({ command, args = (port) => [String(port)], home, env = {}, timeoutMs = 15000 }) {
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    const own = home ? null : tempDir('kestrova-home-');
    const token = randomBytes(16).toString('hex');
    const childEnv = { ...process.env, HOME: home || own.path, KESTROVA_TOKEN: token, ...env };
    const child = spawnChild(command, args(port), childEnv);
    const url = `http://127.0.0.1:${port}/?token=${token}`;
    let exited = false;
    let origin;
    child.exited.then(() => { exited = true; });
    try {
      await waitFor(async () => {
        if (exited) throw new Error(`the server exited: ${child.output.trim()}`);
        // Only read: the one-time key of the answer's Location is left unused.
        const res = await fetch(url, { redirect: 'manual' });
        if (res.status <= 0 || !child.output.split('\n').includes(url)) return false;
        origin = new URL(res.headers.get('location') ?? '/', url).origin;
        return true;
      }, { timeoutMs, what: `${command} on port ${port}` });
    } catch (e) {
      await stopChild(child);
      own?.remove();
      // Someone else took the port between our look and the server's bind.
      if (exited && attempt < 2 && /in use/i.test(child.output)) continue;
      throw e;
    }
    return {
      port, url, token, origin, child, home: home || own.path,
      async stop() {
        const result = await stopChild(child);
        own?.remove();
        return result;
      },
    };
  }
}

// One HTTP request to 127.0.0.1:port that says it is for host (a Host header
// of the caller's choosing, such as a name under localhost that Node cannot
// resolve). Resolves with { status, headers, body }.
export function httpRequest({ port, host, path = '/', method = 'GET', headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = httpRequestOf({ host: '127.0.0.1', port, path, method, headers: { ...headers, host } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Launches Debian's Chromium with a fresh profile. Returns { context, page, close }.
export async function launchBrowser({ viewport = { width: 1200, height: 800 } } = {}) {
  const profile = tempDir('kestrova-chromium-');
  const context = await chromium.launchPersistentContext(profile.path, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
  });
  const page = context.pages()[0] || (await context.newPage());
  return {
    context,
    page,
    async close() {
      await context.close();
      profile.remove();
    },
  };
}

// Starts Xvfb on a display it picks itself. Returns { display, stop }.
// An X server resets whenever its last client leaves, and refuses whoever
// connects while it does: between two windows, or while the tests poll it
// with xdotool, a program starting then would find no display. -noreset
// keeps it serving.
export async function startXvfb({ width = 1600, height = 1000 } = {}) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'], detached: true });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 15000);
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) { clearTimeout(timer); resolve(`:${text.trim()}`); }
    });
    child.on('exit', () => { clearTimeout(timer); reject(new Error('Xvfb exited early')); });
  });
  child.stdio[3].destroy();
  return { display, stop: () => stopChild(child) };
}

// The TCP ports a process listens on, from /proc.
export function listeningPorts(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch { /* closed meanwhile */ }
  }
  const ports = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let lines = [];
    try { lines = readFileSync(table, 'utf8').split('\n').slice(1); } catch { continue; }
    for (const line of lines) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[3] === '0A' && inodes.has(f[9])) ports.push(parseInt(f[1].split(':')[1], 16));
    }
  }
  return ports;
}

// The visible top-level window titled exactly title on env's display, or null.
export async function findWindow(title, env) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', title.split(' ')[0]], { env });
  for (const id of stdout.trim().split('\n').filter(Boolean)) {
    const { stdout: name } = await run('xdotool', ['getwindowname', id], { env });
    if (name.trim() === title) return id;
  }
  return null;
}

// Checks that window id has the given size, and waits until a screenshot of
// the display (saved to shot) shows a drawn page: many colours, not a blank.
export async function expectWindowShown(id, { width, height, shot, env }) {
  const { stdout: info } = await run('xwininfo', ['-id', id], { env });
  if (!info.includes(`Width: ${width}\n`) || !info.includes(`Height: ${height}\n`))
    throw new Error(`the window is not ${width} x ${height}:\n${info}`);
  await waitFor(async () => {
    await run('import', ['-window', 'root', shot], { env });
    const { stdout } = await run('convert', [shot, '-format', '%k', 'info:']);
    return parseInt(stdout, 10) > 50;
  }, { timeoutMs: 30000, intervalMs: 500, what: 'the page to be drawn' });
}

// Closes window id as a close button does (with the closer executable) and
// resolves with child's exit, or null when it has not ended within waitMs.
export async function closeWindow(closer, id, child, env, waitMs = 15000) {
  await run(closer, [id], { env });
  let timer;
  const result = await Promise.race([child.exited, new Promise((r) => { timer = setTimeout(() => r(null), waitMs); })]);
  clearTimeout(timer);
  return result;
}
