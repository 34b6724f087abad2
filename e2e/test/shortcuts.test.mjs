// Global shortcuts through the real X server: xdotool presses the keys, the host's key grab
// announces them, and the page runs what they stand for.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, beforeEach, test } from 'node:test';
import { appBinary, waitFor } from '../lib/harness.mjs';
import { bodyText, clickButton } from '../lib/page.mjs';
import { hidden, mainTitle, overlayTitle, signIn, startWorld, visible, x11Env } from '../lib/world.mjs';

let world;
before(async () => {
  world = await startWorld();
});
beforeEach(() => world.keyring.clearSession());
after(async () => {
  await world?.stop();
});

const press = (keys) => execFileSync('xdotool', ['key', keys], { env: x11Env });

test('Ctrl+Alt+S starts and stops a run, Ctrl+Alt+H hides and shows the overlay meanwhile', async () => {
  const app = await world.launch();
  try {
    await signIn(app);
    press('ctrl+alt+s');
    await visible(overlayTitle);
    await hidden(mainTitle);
    await waitFor(async () => (await app.text('main', '.status-pill')) === '正在识别电脑声音', { what: 'listening' });

    press('ctrl+alt+h');
    await hidden(overlayTitle);
    press('ctrl+alt+h');
    await visible(overlayTitle);
    assert.equal(await app.text('main', '.status-pill'), '正在识别电脑声音');

    press('ctrl+alt+s');
    await visible(mainTitle);
    await hidden(overlayTitle);
    await waitFor(async () => (await app.text('main', '.record-button')).includes('开始识别'), { what: 'idle' });
  } finally {
    await app.quit();
  }
});

/** Another program holding Ctrl+Alt+KEY (the helper built beside the app's tests). */
async function holdShortcut(key) {
  const helper = path.join(path.dirname(appBinary), '..', 'tests', 'gui', 'x11-grab-key');
  const child = spawn(helper, [key], { env: x11Env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`x11-grab-key exited with ${code}`)));
    lines.once('line', resolve);
  });
  return () => child.kill();
}

test('a shortcut another program holds is named in the settings panel, and switching off clears it', async () => {
  const release = await holdShortcut('s');
  const app = await world.launch();
  try {
    await signIn(app);
    await clickButton(app, 'main', '设置');
    await waitFor(async () => (await bodyText(app, 'main')).includes('Ctrl+Alt+S 已被其他程序占用'), { what: 'taken notice' });
    assert.ok(!(await bodyText(app, 'main')).includes('Ctrl+Alt+H 已被'));
    // Switching off releases ours and clears the notice.
    await app.exec('main', 'document.querySelector(".shortcut-settings input").click();');
    await waitFor(async () => !(await bodyText(app, 'main')).includes('已被其他程序占用'), { what: 'notice gone' });
    assert.equal(await app.exec('main', 'return localStorage.getItem("parlivo-desktop-preferences-v1");'), '{"globalShortcuts":false}');
  } finally {
    await app.quit();
    release();
  }
});
