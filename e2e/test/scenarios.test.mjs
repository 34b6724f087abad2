// The program as a user meets it: each scenario starts the real app on a clean profile, with a
// private sound server, a keyring and the dev service behind it.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { after, before, beforeEach, test } from 'node:test';
import { freshProfile, launchApp, logFile, sleep, waitFor } from '../lib/harness.mjs';
import { bodyText, clickButton, fill, useService } from '../lib/page.mjs';
import { startDevService } from '../lib/services.mjs';
import { clickTray, demoAccount, hidden, mainTitle, mapState, menuShown, overlayTitle, signIn, speechFile, startRun, startWorld, visible, x11Env } from '../lib/world.mjs';

let world;
let speech;
before(async () => {
  world = await startWorld();
  speech = await speechFile('Hello and welcome. This is a test of live subtitles. The weather is fine today.');
});
beforeEach(() => world.keyring.clearSession());
after(async () => {
  await world?.stop();
});


function captureStreams() {
  const out = spawnSync('pactl', ['list', 'short', 'source-outputs'], { env: { ...process.env, ...world.pulse.env }, encoding: 'utf8' });
  return out.stdout.trim().split('\n').filter(Boolean).length;
}

test('register a new account and sign in with it', async () => {
  const app = await world.launch();
  try {
    await waitFor(async () => (await bodyText(app, 'main')).includes('登录后开始实时字幕'), { what: 'sign-in form' });
    await clickButton(app, 'main', '免费注册');
    await fill(app, 'main', 'input[type=email]', 'new-user@parlivo.dev');
    const passwords = await app.exec('main', 'return document.querySelectorAll("input[type=password]").length;');
    assert.equal(passwords, 2);
    await app.exec('main', `for (const field of document.querySelectorAll('input[type=password]')) {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'new-password-1');
      field.dispatchEvent(new Event('input', { bubbles: true })); }`);
    await clickButton(app, 'main', '创建账户');
    const chip = await waitFor(() => app.text('main', '.account-chip'), { what: 'account chip' });
    assert.match(chip, /^new-user@parlivo\.dev · \d+ 分钟$/);
  } finally {
    await app.quit();
  }
});

test('a full run: speech in, subtitles in the overlay and the history, stop brings the main window back', async () => {
  const app = await world.launch();
  try {
    await signIn(app);
    await startRun(app);
    await world.pulse.play(speech);
    const lines = await waitFor(() => app.exec('overlay', 'return document.querySelectorAll(".overlay-lines p").length;'),
      { timeout: 20000, what: 'overlay lines' });
    assert.ok(lines >= 1);
    await waitFor(() => app.exec('main', 'return document.querySelectorAll(".caption-row:not(.partial-caption)").length;'),
      { timeout: 20000, what: 'finished sentences in the history' });
    assert.equal(captureStreams(), 1);
    await app.exec('overlay', 'document.querySelector(".overlay-actions .stop").click();');
    await visible(mainTitle);
    await hidden(overlayTitle);
    await waitFor(() => captureStreams() === 0, { what: 'capture stopped' });
    const { session } = await world.service.control('GET', '/control/speech/sessions/latest');
    assert.ok(session.frames > 20, JSON.stringify(session));
    assert.equal(session.rejectedFrames ?? 0, 0);
    assert.ok(session.endMessage, 'the end message reached the service');
    assert.ok(await app.exec('main', 'return document.querySelectorAll(".caption-row:not(.partial-caption)").length;') >= 1);
  } finally {
    await app.quit();
  }
});

test('during a run the tray brings the main window back with the settings open, capture going on', async () => {
  const app = await world.launch();
  try {
    await signIn(app);
    await startRun(app);
    await clickTray(1);
    await visible(mainTitle);
    await hidden(overlayTitle);
    await waitFor(async () => (await bodyText(app, 'main')).includes('使用设置'), { what: 'settings panel' });
    assert.equal(captureStreams(), 1);
    // The tray menu's first item does the same.
    await clickButton(app, 'main', '返回字幕');
    await clickTray(3);
    await menuShown();
    execFileSync('xdotool', ['key', 'Down', 'Return'], { env: x11Env });
    await waitFor(async () => (await bodyText(app, 'main')).includes('使用设置'), { what: 'settings again' });
    await clickButton(app, 'main', '返回字幕');
    // Back in the recognition view the run is still listening and the record button stops it.
    await clickButton(app, 'main', '停止识别');
    await waitFor(() => captureStreams() === 0, { what: 'capture stopped' });
    await waitFor(async () => (await app.text('main', '.record-button')).includes('开始识别'), { what: 'idle' });
  } finally {
    await app.quit();
  }
});

test('a ticket request that never answers: 取消 ends the start at once; left alone it fails after 20 s; the next start works', async () => {
  const app = await world.launch();
  const pill = () => app.text('main', '.status-pill');
  const sessions = async () => (await world.service.control('GET', '/control/speech/sessions')).sessions.length;
  try {
    await signIn(app);
    const before = await sessions();
    await world.service.control('POST', '/control/speech/tickets/hold');

    await clickButton(app, 'main', '开始识别');
    await waitFor(async () => (await pill()) === '正在连接语音识别服务…', { what: 'connecting' });
    await clickButton(app, 'main', '取消');
    await waitFor(async () => (await app.text('main', '.record-button')).trim() === '开始识别', { timeout: 3000, what: 'start cancelled' });

    await clickButton(app, 'main', '开始识别');
    const started = Date.now();
    const failure = await waitFor(async () => ((await pill()) ?? '').includes('超时') && pill(), { timeout: 30000, what: 'ticket time-out' });
    assert.equal(failure, 'Error: 获取语音识别凭证超时，请重试');
    assert.ok(Date.now() - started >= 18000, `failed after ${Date.now() - started} ms`);

    // Both held requests are answered now; neither may start anything.
    assert.deepEqual(await world.service.control('POST', '/control/speech/tickets/release'), { released: 2 });
    await sleep(1500);
    assert.equal(await sessions(), before);
    assert.equal(captureStreams(), 0);
    assert.notEqual(await mapState(overlayTitle), 'IsViewable');
    assert.equal(await pill(), 'Error: 获取语音识别凭证超时，请重试');

    await startRun(app);
    await app.exec('overlay', 'document.querySelector(".overlay-actions .stop").click();');
    await visible(mainTitle);
    await waitFor(() => captureStreams() === 0, { what: 'capture stopped' });
  } finally {
    await world.service.control('POST', '/control/speech/tickets/release');
    await app.quit();
  }
});

test('closing the main window hides it; the tray brings it back', async () => {
  const app = await world.launch();
  try {
    await app.exec('main', 'document.querySelector(".window-close").click();');
    await hidden(mainTitle);
    await sleep(300);
    await clickTray(1);
    await visible(mainTitle);
  } finally {
    await app.quit();
  }
});

test('buying a plan: the QR order is paid and the balance grows by itself', async () => {
  const app = await world.launch();
  try {
    const before = await signIn(app);
    const minutesBefore = Number(/· ([\d,]+) 分钟/.exec(before)[1].replace(/,/g, ''));
    await clickButton(app, 'main', '充值');
    await waitFor(() => app.exec('main', 'return document.querySelectorAll(".plan-card").length;'), { what: 'plans' });
    const planMinutes = Number(await app.exec('main', 'return document.querySelector(".plan-card .plan-minutes").textContent.replace(/\\D/g, "");'));
    await app.exec('main', 'document.querySelector(".plan-card").click();');
    await waitFor(() => app.exec('main', 'return !!document.querySelector(".payment-qr-image");'), { what: 'QR card' });
    const orders = await world.service.control('GET', '/control/orders');
    const pending = (orders.orders ?? orders).filter((o) => o.status === 'pending');
    assert.equal(pending.length >= 1, true);
    await world.service.control('POST', `/control/orders/${encodeURIComponent(pending.at(-1).orderId ?? pending.at(-1).id)}/pay`);
    const message = await waitFor(() => app.text('main', '.payment-success'), { timeout: 10000, what: 'success message' });
    assert.match(message, /支付成功/);
    const chip = await waitFor(async () => {
      const text = await app.text('main', '.account-chip');
      return text !== before ? text : null;
    }, { what: 'new balance' });
    assert.equal(Number(/· ([\d,]+) 分钟/.exec(chip)[1].replace(/,/g, '')), minutesBefore + planMinutes);
  } finally {
    await app.quit();
  }
});

test('signing out while listening stops the run and shows the sign-in form', async () => {
  const app = await world.launch();
  try {
    await signIn(app);
    await startRun(app);
    await clickButton(app, 'main', '退出');
    await visible(mainTitle);
    await hidden(overlayTitle);
    await waitFor(async () => (await bodyText(app, 'main')).includes('登录后开始实时字幕'), { what: 'sign-in form' });
    await waitFor(() => captureStreams() === 0, { what: 'capture stopped' });
  } finally {
    await app.quit();
  }
});

test('the service going away mid-run: reconnecting is shown for 60 s, then the error; capture stops, nothing is left running', async () => {
  const doomed = await startDevService(['--demo-account', `${demoAccount.email}:${demoAccount.password}`]);
  const app = await launchApp({ env: world.pulse.env });
  try {
    await useService(app, doomed.url);
    await signIn(app);
    await startRun(app);
    await doomed.stop();
    await waitFor(async () => (await app.text('main', '.status-pill')) === '连接中断，正在重新连接…', { what: 'reconnecting' });
    assert.equal(captureStreams(), 1, 'capture goes on while reconnecting');
    await waitFor(async () => (await mapState(mainTitle)) === 'IsViewable', { timeout: 80000, what: 'main window back after giving up' });
    await hidden(overlayTitle);
    const pill = await waitFor(async () => {
      const cls = await app.exec('main', 'const p = document.querySelector(".status-pill"); return p ? p.className : "";');
      return cls.includes('error') ? app.text('main', '.status-pill') : null;
    }, { what: 'error status' });
    assert.ok(pill.length > 0);
    await waitFor(() => captureStreams() === 0, { what: 'capture stopped' });
    assert.match(await app.text('main', '.record-button'), /开始识别/);
  } finally {
    await app.quit();
    await doomed.stop();
  }
});

test('a second instance appends to the same log', async () => {
  const dataHome = freshProfile();
  const first = await launchApp({ dataHome });
  const second = await launchApp({ dataHome });
  try {
    await first.raw('main', { cmd: 'client_log', args: { message: 'from the first instance' } });
    await second.raw('main', { cmd: 'client_log', args: { message: 'from the second instance' } });
    await first.raw('overlay', { cmd: 'client_log', args: { message: 'first again' } });
    const lines = fs.readFileSync(logFile(dataHome), 'utf8').trim().split('\n');
    const mine = lines.map((l) => l.replace(/^\[\d+\] /, '')).filter((l) => /instance|again/.test(l));
    assert.deepEqual(mine, ['UI from the first instance', 'UI from the second instance', 'UI first again']);
  } finally {
    await first.quit();
    await second.quit();
  }
});
