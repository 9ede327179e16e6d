// The packaged entry point under Xvfb: build/kestrova opens the 1200 x 800
// window titled "Kestrova — 科研工作台" showing the Workbench page, and
// closing it ends the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { run, spawnChild, startXvfb, stopChild, tempDir, waitFor, listeningPorts, artifactsDir } from './harness.mjs';

const APP = process.env.KESTROVA_APP;
const CLOSE = process.env.KESTROVA_UI_CLOSE;
let xvfb;
let home;
let app;
let env;

before(async () => {
  assert.ok(APP && CLOSE, 'KESTROVA_APP and KESTROVA_UI_CLOSE name the executables');
  xvfb = await startXvfb();
  home = tempDir('kestrova-app-');
  env = { ...process.env, DISPLAY: xvfb.display, HOME: home.path };
  app = spawnChild(APP, [], env);
});

after(async () => {
  if (app) await stopChild(app);
  await xvfb?.stop();
  home?.remove();
});

// The visible top-level window whose title is the workbench's.
async function windowId() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', 'Kestrova'], { env });
  for (const id of stdout.trim().split('\n').filter(Boolean)) {
    const { stdout: name } = await run('xdotool', ['getwindowname', id], { env });
    if (name.trim() === 'Kestrova — 科研工作台') return id;
  }
  return null;
}

test('the window has its title and size and shows the Workbench page', async () => {
  const id = await waitFor(windowId, { timeoutMs: 30000, what: 'the window' });
  const { stdout: name } = await run('xdotool', ['getwindowname', id], { env });
  assert.equal(name.trim(), 'Kestrova — 科研工作台');
  const { stdout: info } = await run('xwininfo', ['-id', id], { env });
  assert.match(info, /Width: 1200\n/);
  assert.match(info, /Height: 800\n/);
  const shot = join(artifactsDir(), 'workbench-window.png');
  await waitFor(async () => {
    await run('import', ['-window', 'root', shot], { env });
    const { stdout } = await run('convert', [shot, '-format', '%k', 'info:']);
    return parseInt(stdout, 10) > 50;
  }, { timeoutMs: 30000, intervalMs: 500, what: 'the page to be drawn' });
});

test('the page is served on loopback only, to the window alone', async () => {
  const ports = listeningPorts(app.pid);
  assert.equal(ports.length, 1, `one listening port, found ${ports}`);
  assert.equal((await fetch(`http://127.0.0.1:${ports[0]}/`)).status, 403);
});

test('closing the window ends the program', async () => {
  await run(CLOSE, [await windowId()], { env });
  let timer;
  const result = await Promise.race([app.exited, new Promise((r) => { timer = setTimeout(() => r(null), 15000); })]);
  clearTimeout(timer);
  assert.deepEqual(result, { code: 0, signal: null }, app.output);
});
