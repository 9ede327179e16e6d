// Every page in both languages, at a desktop width (1280 px) and a phone's
// (390 px): English runs about twice as wide as the Chinese, so each page is
// checked for what a longer text does to it. No page scrolls sideways as a
// whole; no header cell, button, label or navigation entry is cut by a box
// that hides what overflows it (the one-line rows of a table end in an
// ellipsis with the whole text in their title or link, on purpose); no
// header cell of two or more characters takes more than two lines at
// 1280 px, nor breaks inside a word; axe finds nothing, its
// lang rules included, in the light look or the dark. Screenshots of each go
// to the artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, artifactsDir, waitForText } from './harness.mjs';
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
const ready = () => page.waitForSelector('html[data-ready="true"]');
const waitText = (name, prefix) => waitForText(page, name, prefix, { timeoutMs: 20000 });
async function open(path) {
  await page.goto(`${origin()}${path}`);
  await ready();
}

// A project made on the Workbench page; returns its id.
async function createProject(title) {
  await open('/');
  await byName('discipline').selectOption({ index: 1 });
  await page.waitForFunction(() => document.querySelector('[data-name="direction"]').options.length > 1);
  await byName('direction').selectOption({ index: 1 });
  await byName('title').fill(title);
  await page.getByRole('button', { name: '创建项目' }).click();
  await waitText('project_status', '✅ 已创建 ');
  return page.getByLabel('选择项目').inputValue();
}

before(async () => {
  assert.ok(SERVER, 'KESTROVA_WORKBENCH_SERVER names the workbench server executable');
  first = await startFakeModel({ models: ['model-first', 'model-first-mini'] });
  second = await startFakeModel();
  first.queue(JSON.stringify({
    hypothesis: '界面层不均匀导致枝晶', experiment_design: '对照循环实验', prediction: '临界电流提高 30%',
    metrics: ['cycle life', '临界电流'],
  }));
  second.queue('只是一段文字');
  server = await startServer({ command: SERVER });
  mkdirSync(dataDir(), { recursive: true });
  writeFileSync(join(dataDir(), 'profiles.json'), JSON.stringify({
    profiles: [
      { name: 'first', base_url: first.baseUrl, api_key: 'sk-e2e-first-1111', model: 'model-first' },
      { name: '第二个服务', base_url: second.baseUrl, api_key: 'sk-e2e-second-2222', model: 'model-second' },
    ],
  }), { mode: 0o600 });
  writeFileSync(join(dataDir(), 'desktop-config.json'), JSON.stringify(
    { base_url: first.baseUrl, api_key: 'sk-e2e-first-1111', model: 'model-first' }), { mode: 0o600 });
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
  page = browser.page;
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('dialog', (d) => { problems.push(`dialog: ${d.message()}`); d.dismiss(); });
  await page.goto(server.url);
  await ready();

  // Three projects: one holds the work, one is archived, one goes to the trash.
  projectId = await createProject('固态电解质界面的长期稳定性与枝晶生长机理研究');
  const archived = await createProject('Long-term stability of solid electrolyte interphases');
  const trashed = await createProject('短题');

  await open(`/projects/${projectId}`);
  await byName('max_iterations').fill('4');
  await page.getByRole('button', { name: '启动 Research Loop' }).click();
  await waitText('loop_run_status', '✅ Research Loop 已启动');
  // One run with the model (its receipt), two without.
  await page.getByRole('button', { name: '跑研究（LLM）' }).click();
  await waitText('loop_run_status', '✅ 迭代 #1 完成');
  for (const [n, prompt] of [[2, '晶界'], [3, 'grain boundaries along the interphase']]) {
    await page.getByLabel('假设提示（无模型迭代）').fill(prompt);
    await page.getByRole('button', { name: '跑一次迭代（无模型）' }).click();
    await waitText('loop_run_status', `✅ 迭代 #${n} 已记录（无模型）`);
  }
  // A micro-loop's log.
  await byName('micro_iterations').fill('2');
  await page.getByRole('button', { name: '运行微循环' }).click();
  await waitText('micro_status', '✅ ');
  await byName('project_note').fill('先看界面层');
  await byName('project_note_save').click();
  await waitText('project_note_status', '✅');
  // Two models side by side, the first one's answer recorded and rated.
  await page.getByLabel('回答者 1', { exact: true }).selectOption('first');
  await page.getByLabel('回答者 2', { exact: true }).selectOption('第二个服务');
  await page.getByRole('button', { name: '同时询问' }).click();
  await waitText('comparison_status', '全部回答已结束');
  await page.getByRole('button', { name: '记录为迭代' }).click();
  await waitText('comparison_choice_status', '✅ 已把回答 A 记录为迭代 #4');

  // Results and measurements of the iterations.
  for (const [n, status, confidence, yieldValue] of
    [[1, 'supported', '0.8', '82.5'], [2, 'refuted', '0.3', '61'], [3, 'inconclusive', '0.5', '90']]) {
    await open(`/projects/${projectId}/iterations/${n}`);
    await byName('results_summary').fill('短路时间延长 40%');
    await byName('hypothesis_status').selectOption(status);
    await byName('confidence').fill(confidence);
    await byName('learned_patterns').fill('界面层有效\n厚度重要');
    await page.getByRole('button', { name: '记录结果' }).click();
    await waitText('results_status', `✅ 已记录迭代 #${n}`);
    for (const [name, value, unit] of [['产率', yieldValue, '%'], ['temperature', '25', '°C']]) {
      await byName('measurement_name').fill(name);
      await byName('measurement_value').fill(value);
      await byName('measurement_unit').fill(unit);
      await byName('record_measurement').click();
      await waitText('measurement_status', '✅ 已记录');
    }
  }

  // The other two projects: one archived, one in the trash.
  for (const [id, button, done] of [[archived, '归档', '✅ 已归档'], [trashed, '移到回收站', '✅ 已把']]) {
    await open(`/projects?q=${id}`);
    await page.getByRole('button', { name: button, exact: true }).click();
    await waitText('manage_status', done);
  }
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await first?.close();
  await second?.close();
});

// What a page shows that does not fit, measured in the page: a list of
// findings, empty when everything fits.
function measure({ width, own }) {
  const findings = [];
  const shown = (el) => {
    if (!el.getClientRects().length) return false;
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      // Out of sight on purpose: a skip link, a caption for screen readers.
      if (s.clipPath !== 'none' || s.visibility === 'hidden') return false;
    }
    return true;
  };
  const hides = (s) => s.overflowX === 'hidden' || s.overflowX === 'clip';
  const scrolls = (s) => s.overflowX === 'auto' || s.overflowX === 'scroll';
  const textOf = (el) => el.innerText.replace(/\s+/g, ' ').trim();
  const name = (el) => `${el.tagName.toLowerCase()} "${textOf(el).slice(0, 60)}"`;
  // The whole text is at hand: in a title, or behind the link it is.
  const whole = (el, text) => !!el.querySelector('a') || el.closest('a') ||
    [el, ...el.querySelectorAll('[title]')].some((e) => (e.title || '').replace(/\s+/g, ' ').includes(text));

  const scroller = document.scrollingElement;
  if (scroller.scrollWidth > window.innerWidth)
    findings.push(`the page scrolls ${scroller.scrollWidth - window.innerWidth} px sideways`);

  const targets = document.querySelectorAll('th, td, button, label, nav a, .ui-button');
  for (const el of targets) {
    if (!shown(el)) continue;
    const text = textOf(el);
    if (!text) continue;
    const s = getComputedStyle(el);
    const cell = el.tagName === 'TD';
    if (hides(s) && el.scrollWidth > el.clientWidth + 1 && !(cell && whole(el, text))) {
      findings.push(`${name(el)} is cut (${el.scrollWidth} px of text in ${el.clientWidth} px)`);
      continue;
    }
    if (cell) continue;
    // An ancestor that hides what sticks out of it, short of a box that scrolls.
    const r = el.getBoundingClientRect();
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const as = getComputedStyle(a);
      if (scrolls(as)) break;
      const ar = a.getBoundingClientRect();
      if (hides(as) && (r.right > ar.right + 1 || r.left < ar.left - 1)) {
        findings.push(`${name(el)} is cut by ${a.tagName.toLowerCase()}.${a.className}`);
        break;
      }
      if (a.tagName === 'MAIN' || a.tagName === 'NAV') {
        if (r.right > ar.right + 1) findings.push(`${name(el)} sticks out of ${a.tagName.toLowerCase()} by ${Math.round(r.right - ar.right)} px`);
        break;
      }
    }
    if (el.tagName === 'TH') {
      const chars = [...text].length;
      // The lines its text takes: the distinct tops of the text's
      const range = document.createRange();
      range.selectNodeContents(el);
      // boxes (runs of another font sit a pixel or two apart on one line).
      const half = (parseFloat(s.lineHeight) || parseFloat(s.fontSize) * 1.2) / 2;
      const tops = [...range.getClientRects()].filter((b) => b.width > 0).map((b) => b.top).sort((a, b) => a - b);
      const lines = tops.filter((top, i) => i === 0 || top - tops[i - 1] > half).length;
      if (chars >= 2 && width >= 1280 && lines > 2) findings.push(`${name(el)} takes ${lines} lines`);
      if (chars >= 3 && lines >= chars) findings.push(`${name(el)} takes a line per character`);
      // Nor does it break inside a word: it is at least as wide as its
      // longest one (a Chinese word runs up to a space or a punctuation mark).
      const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      const probe = document.createElement('span');
      probe.style.font = s.font;
      probe.style.whiteSpace = 'pre';
      probe.style.position = 'absolute';
      document.body.append(probe);
      for (const word of text.split(/\s+|(?<=[，、；：。）」/])|(?=[（「])/)) {
        probe.textContent = word;
        if (probe.getBoundingClientRect().width > room + 1) findings.push(`${name(el)} breaks inside "${word}"`);
      }
      probe.remove();
    }
  }
  // A select shows each of its options whole, when chosen; the user's own
  // texts (a project's title) may be longer than any select.
  for (const el of document.querySelectorAll('select')) {
    if (!shown(el)) continue;
    const s = getComputedStyle(el);
    const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
    const probe = document.createElement('span');
    probe.style.font = s.font;
    probe.style.whiteSpace = 'pre';
    probe.style.position = 'absolute';
    document.body.append(probe);
    for (const option of el.options) {
      if (own.some((o) => option.text.includes(o))) continue;
      probe.textContent = option.text;
      const wide = probe.getBoundingClientRect().width;
      if (wide > room + 1) findings.push(`select option "${option.text}" is cut (${Math.round(wide)} px of text in ${room} px)`);
    }
    probe.remove();
  }
  return findings;
}

// Names the user gave (projects' titles, a profile's name), which selects
// show as they are.
const OWN = ['固态电解质界面的长期稳定性', 'Long-term stability of solid electrolyte', '第二个服务'];

const PAGES = () => [
  ['workbench', '/'],
  ['projects', '/projects'],
  ['trash', '/projects?view=trash'],
  ['project', `/projects/${projectId}?measures=*`],
  ['iteration', `/projects/${projectId}/iterations/1`],
  ['compare', `/projects/${projectId}?compare=1%202%203`],
  ['models', '/models'],
  ['settings', '/settings'],
];

async function chooseLanguage(code) {
  const tag = code === 'en' ? 'en' : 'zh-CN';
  if (await page.getAttribute('html', 'lang') === tag) return;
  await page.locator(`nav button[data-language="${code}"]`).click();
  await page.waitForSelector(`html[lang="${tag}"]`);
}

for (const [language, tag] of [['zh', 'zh-CN'], ['en', 'en']]) {
  for (const [width, height] of [[1280, 800], [390, 844]]) {
    test(`every page in ${language} at ${width} px fits, and axe finds nothing`, async () => {
      await page.setViewportSize({ width, height });
      await open('/projects');
      await chooseLanguage(language);
      const findings = [];
      for (const [what, path] of PAGES()) {
        await open(path);
        assert.equal(await page.getAttribute('html', 'lang'), tag, path);
        if (what === 'compare') await page.waitForFunction(() => document.querySelector('[data-name="compare_status"]').textContent);
        findings.push(...(await page.evaluate(measure, { width, own: OWN })).map((f) => `${path}: ${f}`));
        await page.screenshot({ path: join(artifactsDir(), `widths-${language}-${width}-${what}.png`), fullPage: true });
        for (const scheme of ['light', 'dark']) {
          await page.emulateMedia({ colorScheme: scheme });
          for (const v of await axeViolations(page))
            findings.push(`${path} (${scheme}): axe ${v.id}: ${v.help} at ${v.nodes.join(', ')}`);
        }
        await page.emulateMedia({ colorScheme: 'light' });
      }
      assert.deepEqual(findings, []);
    });
  }
}

// The lines each header cell of a table takes, and whether the table fits
// its box without scrolling in it.
const heads = (name) => page.evaluate((n) => {
  const table = document.querySelector(`[data-name="${n}"]`);
  const lines = [...table.querySelectorAll('thead th')].map((th) => {
    const range = document.createRange();
    range.selectNodeContents(th);
    const half = parseFloat(getComputedStyle(th).lineHeight) / 2;
    const tops = [...range.getClientRects()].filter((b) => b.width > 0).map((b) => b.top).sort((a, b) => a - b);
    return [th.innerText, tops.filter((top, i) => i === 0 || top - tops[i - 1] > half).length];
  });
  return { lines, fits: table.scrollWidth <= table.clientWidth };
}, name);

test('in the window\'s 1200 px the projects and the iterations show every column, heads whole', async () => {
  await page.setViewportSize({ width: 1200, height: 800 });
  for (const language of ['zh', 'en']) {
    await open('/projects');
    await chooseLanguage(language);
    for (const [path, table] of [['/projects', 'projects'], [`/projects/${projectId}?measures=*`, 'iterations']]) {
      await open(path);
      const { lines, fits } = await heads(table);
      assert.ok(fits, `${language}: the ${table} table scrolls in its box at 1200 px`);
      // A Chinese head keeps to one line ("迭代数" once took three); an English one to two.
      const most = language === 'zh' ? 1 : 2;
      assert.deepEqual(lines.filter(([, n]) => n > most), [], `${language}: ${table}`);
    }
  }
});

test('the pages go back to Chinese', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await open('/projects');
  await chooseLanguage('zh');
  assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
  assert.deepEqual(problems, []);
});
