// The connection page in a real browser: two profiles for two model services
// on 127.0.0.1, a test of each, a model picked from a service's list, one
// profile used, and a research run on the Workbench that reaches that service
// with that model.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, artifactsDir } from './harness.mjs';
import { startFakeModel } from './fake-model.mjs';
import { axeViolations } from './axe.mjs';

const SERVER = process.env.KESTROVA_WORKBENCH_SERVER;
let hosted;
let local;
let server;
let browser;
let page;
const problems = [];

before(async () => {
  assert.ok(SERVER, 'KESTROVA_WORKBENCH_SERVER names the workbench server executable');
  hosted = await startFakeModel({ models: ['h-large', 'h-small'] });
  local = await startFakeModel({ models: ['l-chat', '<img src=x onerror="window.__pwned=1">'] });
  server = await startServer({ command: SERVER });
  browser = await launchBrowser({ viewport: { width: 1000, height: 900 } });
  page = browser.page;
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('dialog', (d) => { problems.push(`dialog: ${d.message()}`); d.dismiss(); });
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready="true"]');
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await hosted?.close();
  await local?.close();
});

const status = (name) => page.locator(`[data-name="${name}"]`);
const waitStatus = (name, prefix) => page.waitForFunction(
  ([n, p]) => document.querySelector(`[data-name="${n}"]`).textContent.startsWith(p), [name, prefix]);
const dataDir = () => join(server.home, '.kestrova-science');
const click = (name) => page.getByRole('button', { name, exact: true }).click();
const goTo = async (entry) => {
  await page.getByRole('navigation').getByRole('link', { name: entry }).click();
  await page.waitForSelector('html[data-ready="true"]');
};

async function createProfile(name, baseUrl, key, model) {
  await click('新建配置');
  await waitStatus('profile_status', '填写名称');
  await page.getByLabel('配置名称').fill(name);
  await page.getByLabel('Base URL').fill(baseUrl);
  await page.getByLabel('API Key').fill(key);
  await page.getByLabel('模型', { exact: true }).fill(model);
  await click('保存配置');
  await waitStatus('profile_status', `✅ 已新建配置“${name}”`);
}

async function testConnection(expected, button = '测试连接') {
  await click(button);
  await waitStatus('check_status', '✅');
  assert.equal(await status('check_status').textContent(), expected);
}

test('the navigation bar leads to the page, which offers the current settings first', async () => {
  await goTo('设置');
  assert.equal(await page.locator('nav a[aria-current="page"]').textContent(), '设置');
  assert.equal(await page.locator('h1').textContent(), '连接模型服务');
  assert.equal(await page.getByLabel('配置名称').inputValue(), '默认');
  assert.equal(await page.getByLabel('Base URL').inputValue(), 'https://api.openai.com/v1');
  assert.equal(await page.getByLabel('API Key').getAttribute('type'), 'password');
});

test('two profiles, each tested; a model picked from the list; the second one used', async () => {
  await createProfile('托管服务', hosted.baseUrl, 'sk-hosted-secret-h111', 'h-small');
  await createProfile('本地服务', local.baseUrl, 'sk-local-secret-l222', 'l-chta');

  await page.getByLabel('配置', { exact: true }).selectOption('托管服务');
  await page.waitForFunction(() => document.querySelector('[data-name="model"]').value === 'h-small');
  await testConnection('✅ 连接成功，服务提供 2 个模型');
  assert.equal(await page.getByLabel('从服务的模型列表中选择').inputValue(), 'h-small');
  assert.equal(hosted.requests.at(-1).headers.authorization, 'Bearer sk-hosted-secret-h111');

  await page.getByLabel('配置', { exact: true }).selectOption('本地服务');
  await page.waitForFunction(() => document.querySelector('[data-name="model"]').value === 'l-chta');
  await testConnection('✅ 连接成功，服务提供 2 个模型\n模型“l-chta”不在服务的模型列表中，请从列表中选择');
  const picker = page.getByLabel('从服务的模型列表中选择');
  // The service's texts are options' text, never markup.
  assert.equal(await picker.locator('option[value="l-chat"]').count(), 1);
  assert.equal(await page.locator('main img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await picker.selectOption('l-chat');
  await page.waitForFunction(() => document.querySelector('[data-name="model"]').value === 'l-chat');

  await click('使用此配置');
  await waitStatus('profile_status', '✅ 正在使用配置“本地服务”');
  const settings = join(dataDir(), 'desktop-config.json');
  assert.deepEqual(JSON.parse(readFileSync(settings, 'utf8')),
    { base_url: local.baseUrl, api_key: 'sk-local-secret-l222', model: 'l-chat' });
  const profiles = join(dataDir(), 'profiles.json');
  assert.equal(statSync(profiles).mode & 0o777, 0o600);
  assert.deepEqual(JSON.parse(readFileSync(profiles, 'utf8')).profiles.map((p) => [p.name, p.model]),
    [['托管服务', 'h-small'], ['本地服务', 'l-chat']]);
});

test('stored keys never reach the page', async () => {
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  for (const name of ['托管服务', '本地服务']) {
    await page.getByLabel('配置', { exact: true }).selectOption(name);
    await page.waitForFunction((n) => document.querySelector('[data-name="name"]').value === n, name);
    assert.equal(await page.getByLabel('API Key').inputValue(), '');
    const html = await page.content();
    assert.ok(!html.includes('secret'), `a key reached the page of ${name}`);
  }
  assert.equal(await status('stored_key').textContent(), '已保存的 API Key：••••l222（输入框留空则保留它）');
});

test('the page is accessible in the light and the dark look, with a test result shown', async () => {
  await testConnection('✅ 连接成功，服务提供 2 个模型');
  for (const scheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page), [], scheme);
  }
  await page.screenshot({ path: join(artifactsDir(), 'settings-page.png'), fullPage: true });
});

// The page's text outside the parts marked as Chinese (the language's own
// name on its button) and outside the options, which hold the profiles' names.
const englishOnly = () => page.evaluate(() => {
  const texts = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (el.closest('[lang^="zh"], option, script, style')) continue;
    if (/[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]/.test(node.textContent)) texts.push(node.textContent);
  }
  return texts;
});

test('its own buttons show the page in English, accessible, and back in Chinese', async () => {
  await page.getByRole('main').getByRole('button', { name: 'English', exact: true }).click();
  await page.waitForSelector('html[lang="en"]');
  assert.equal(await page.locator('h1').textContent(), 'Connect to a model service');
  assert.equal(await page.title(), 'Settings — Kestrova');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'English');
  assert.equal(await page.locator('nav a[aria-current="page"]').textContent(), 'Settings');
  assert.equal(await page.getByLabel('Profile', { exact: true }).inputValue(), '本地服务');
  await testConnection('✅ Connected: the service offers 2 models', 'Test connection');
  assert.deepEqual(await englishOnly(), []);
  for (const scheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page), [], scheme);
  }
  await page.screenshot({ path: join(artifactsDir(), 'settings-page-en.png'), fullPage: true });

  await page.getByRole('main').getByRole('button', { name: '中文', exact: true }).click();
  await page.waitForSelector('html[lang="zh-CN"]');
  assert.equal(await page.locator('h1').textContent(), '连接模型服务');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '中文');
  assert.equal(JSON.parse(readFileSync(join(dataDir(), 'language.json'), 'utf8')).language, 'zh');
});

test('a research run on the Workbench reaches the service in use with its model', async () => {
  local.queue('```json\n{"hypothesis": "H", "experiment_design": "D", "prediction": "P", "metrics": ["m"]}\n```');
  await goTo('工作台');
  assert.equal(await page.getByLabel('Base URL').inputValue(), local.baseUrl);
  const discipline = page.getByLabel('学科');
  await discipline.selectOption(await discipline.locator('option').nth(1).getAttribute('value'));
  await page.waitForFunction(() => document.querySelector('select[data-name="direction"]').options.length > 1);
  const direction = page.getByLabel('研究方向');
  await direction.selectOption(await direction.locator('option').nth(1).getAttribute('value'));
  await page.getByLabel('课题标题').fill('Profiles');
  await click('创建项目');
  await waitStatus('project_status', '✅ 已创建');
  await click('跑研究（LLM）');
  await waitStatus('loop_status', '✅ 迭代 #1');
  const chats = local.requests.filter((r) => r.method === 'POST');
  assert.equal(chats.length, 1);
  assert.equal(chats[0].url, '/v1/chat/completions');
  assert.equal(chats[0].headers.authorization, 'Bearer sk-local-secret-l222');
  assert.equal(JSON.parse(chats[0].body).model, 'l-chat');
  assert.equal(hosted.requests.filter((r) => r.method === 'POST').length, 0);
  assert.deepEqual(problems, []);
});
