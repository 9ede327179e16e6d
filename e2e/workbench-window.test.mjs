// The packaged entry point under Xvfb: build/kestrova opens the 1200 x 800
// window titled "Kestrova — 科研工作台" showing the Workbench page, and
// closing it ends the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  spawnChild, startXvfb, stopChild, tempDir, waitFor, listeningPorts, artifactsDir, findWindow, expectWindowShown, closeWindow,
} from './harness.mjs';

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

const TITLE = 'Kestrova — 科研工作台';
const windowId = () => findWindow(TITLE, env);

test('the window has its title and size and shows the Workbench page', async () => {
  const id = await waitFor(windowId, { timeoutMs: 30000, what: 'the window' }).catch((e) => {
    // A program that ended before its window showed says why on its output.
    throw new Error(`${e.message}\nexit ${app.exitCode}, signal ${app.signalCode}; the program said:\n${app.output}`);
  });
  await expectWindowShown(id, { width: 1200, height: 800, shot: join(artifactsDir(), 'workbench-window.png'), env });
});

test('the page is served on loopback only, to the window alone', async () => {
  const ports = listeningPorts(app.pid);
  assert.equal(ports.length, 1, `one listening port, found ${ports}`);
  assert.equal((await fetch(`http://127.0.0.1:${ports[0]}/`)).status, 403);
});

test('closing the window ends the program', async () => {
  const result = await closeWindow(CLOSE, await windowId(), app, env);
  assert.deepEqual(result, { code: 0, signal: null }, app.output);
});
