import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { freshProfile, launchApp, waitFor } from '../lib/harness.mjs';
import { bodyText, clickButton, fill, useService } from '../lib/page.mjs';
import { startDevService, startKeyring } from '../lib/services.mjs';
import { signIn } from '../lib/world.mjs';

let service;
let keyring;
before(async () => {
  keyring = await startKeyring();
  service = await startDevService(['--demo-account', 'demo@parlivo.dev:parlivo-demo', '--demo-minutes', '12345']);
});
beforeEach(() => keyring.clearSession());
after(async () => {
  await service?.stop();
  await keyring?.stop();
});

const chip = (app) => app.text('main', '.account-chip');

test('sign in, restore at the next start, sign out, and settings that survive restarts', async () => {
  const dataHome = freshProfile();
  let app = await launchApp({ dataHome });
  try {
    await useService(app, service.url);
    assert.equal(await signIn(app), 'demo@parlivo.dev · 12,345 分钟');
    // A settings change is stored at once.
    await clickButton(app, 'main', '设置');
    await waitFor(async () => (await bodyText(app, 'main')).includes('使用设置'), { what: 'settings panel' });
    await fill(app, 'main', 'select', 'ja');
  } finally {
    await app.quit();
  }

  app = await launchApp({ dataHome });
  try {
    // The stored sign-in is restored without the form.
    assert.equal(await waitFor(() => chip(app), { what: 'restored chip' }), 'demo@parlivo.dev · 12,345 分钟');
    const settings = await app.exec('main', 'return JSON.parse(localStorage.getItem("parlivo-desktop-settings-v2"));');
    assert.equal(settings.sourceLanguage, 'ja');
    assert.equal(settings.serverUrl, service.url);
    await clickButton(app, 'main', '退出');
    await waitFor(async () => (await bodyText(app, 'main')).includes('登录后开始实时字幕'), { what: 'form after sign-out' });
  } finally {
    await app.quit();
  }

  app = await launchApp({ dataHome });
  try {
    await waitFor(async () => (await bodyText(app, 'main')).includes('登录后开始实时字幕'), { what: 'form after restart' });
    assert.equal(await chip(app), null);
  } finally {
    await app.quit();
  }
});

test('a wrong password shows the service error and keeps the fields', async () => {
  const app = await launchApp();
  try {
    await useService(app, service.url);
    await waitFor(async () => (await bodyText(app, 'main')).includes('登录后开始实时字幕'), { what: 'sign-in form' });
    await fill(app, 'main', 'input[type=email]', 'demo@parlivo.dev');
    await fill(app, 'main', 'input[type=password]', 'wrong-password');
    await clickButton(app, 'main', '安全登录');
    const error = await waitFor(() => app.text('main', '.login-error'), { what: 'error box' });
    assert.ok(error.length > 0);
    assert.equal(await app.exec('main', 'return document.querySelector("input[type=email]").value;'), 'demo@parlivo.dev');
  } finally {
    await app.quit();
  }
});
