// Window mode under Xvfb: the demo opens a 1200 x 800 window with its title,
// the window shows the page fetched through the launch secret, the server
// refuses everyone else, and closing the window ends the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  spawnChild, startXvfb, stopChild, tempDir, waitFor, listeningPorts, artifactsDir, findWindow, expectWindowShown, closeWindow,
  run,
} from './harness.mjs';

const DEMO = process.env.KESTROVA_UI_DEMO;
const CLOSE = process.env.KESTROVA_UI_CLOSE;
const TITLE = 'Kestrova — 科研工作台';

let xvfb;
let home;
let demo;
let env;

before(async () => {
  assert.ok(DEMO && CLOSE, 'KESTROVA_UI_DEMO and KESTROVA_UI_CLOSE name the helper executables');
  xvfb = await startXvfb();
  home = tempDir('kestrova-window-');
  env = { ...process.env, DISPLAY: xvfb.display, HOME: home.path };
  demo = spawnChild(DEMO, ['--window', '--visits', join(home.path, 'visits')], env);
});

after(async () => {
  if (demo) await stopChild(demo);
  await xvfb?.stop();
  home?.remove();
});

// The window, or null while it has not shown; a program that ended before its
// window showed fails the wait at once, with what it said.
const windowOf = (child) => async () => {
  if (child.exitCode !== null || child.signalCode !== null)
    throw new Error(`the program ended (${child.exitCode ?? child.signalCode}): ${child.output.trim()}`);
  return findWindow(TITLE, env);
};
const windowId = () => windowOf(demo)();

test('the window has its title and size and shows the page', async () => {
  const id = await waitFor(windowId, { timeoutMs: 30000, what: 'the window' });

  // The page was built: only a request that came through the secret gets that far.
  const visits = join(home.path, 'visits');
  await waitFor(() => existsSync(visits) && readFileSync(visits, 'utf8').includes('visit'),
    { timeoutMs: 30000, what: 'the first visit' });

  await expectWindowShown(id, { width: 1200, height: 800, shot: join(artifactsDir(), 'window.png'), env });
});

test('the window server refuses requests without the window cookie', async () => {
  const ports = listeningPorts(demo.pid);
  assert.equal(ports.length, 1, `one listening port, found ${ports}`);
  const base = `http://127.0.0.1:${ports[0]}`;
  assert.equal((await fetch(`${base}/`)).status, 403);
  assert.equal((await fetch(`${base}/_ui/enter?key=${'0'.repeat(48)}`, { redirect: 'manual' })).status, 403);
  const event = await fetch(`${base}/_ui/event`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}',
  });
  assert.equal(event.status, 403);
});

test('closing the window ends the program', async () => {
  const result = await closeWindow(CLOSE, await windowId(), demo, env);
  assert.deepEqual(result, { code: 0, signal: null }, demo.output);
});

// A program that has something to lose asks before its window closes; the
// window stays until the user answers.
test('closing asks first when the program says so', async () => {
  const askHome = tempDir('kestrova-window-ask-');
  const asking = spawnChild(DEMO, ['--window', '--ask-before-close'], { ...env, HOME: askHome.path });
  try {
    // The first demo is gone by now: this title is the asking one's.
    const id = await waitFor(windowOf(asking), { timeoutMs: 30000, what: 'the asking window' });
    const result = await closeWindow(CLOSE, id, asking, env, 3000);
    assert.equal(result, null, 'the program ended without asking');
    const windows = async () => {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', 'Kestrova'], { env });
      return stdout.trim().split('\n').filter(Boolean);
    };
    // The window and the dialog that asks, both titled as the window.
    await waitFor(async () => (await windows()).length === 2, { timeoutMs: 10000, what: 'the question dialog' });
    assert.equal(asking.exitCode, null);
  } finally {
    await stopChild(asking);
    askHome.remove();
  }
});

// A language chosen on the page while the window is open retitles the window:
// the title is the Workbench heading in the language spoken.
test('the window follows a language chosen on its page', async () => {
  const home2 = tempDir('kestrova-window-lang-');
  const switching = spawnChild(DEMO, ['--window', '--english-soon'], { ...env, HOME: home2.path });
  try {
    await waitFor(async () => {
      if (switching.exitCode !== null || switching.signalCode !== null)
        throw new Error(`the program ended (${switching.exitCode ?? switching.signalCode}): ${switching.output.trim()}`);
      return findWindow('Kestrova — Research Workbench', env);
    }, { timeoutMs: 30000, what: 'the window titled in English' });
    assert.equal(await findWindow(TITLE, env), null, 'the Chinese title is gone');
  } finally {
    await stopChild(switching);
    home2.remove();
  }
});
