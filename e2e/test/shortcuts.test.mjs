// Global shortcuts through the real X server: xdotool presses the keys, the host's key grab
// announces them, and the page runs what they stand for.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { waitFor } from '../lib/harness.mjs';
import { mainTitle, mapState, overlayTitle, signIn, startWorld, x11Env } from '../lib/world.mjs';

let world;
before(async () => {
  world = await startWorld();
});
after(async () => {
  await world?.stop();
});

const visible = (title) => waitFor(async () => (await mapState(title)) === 'IsViewable', { timeout: 20000, what: `${title} shown` });
const hidden = (title) => waitFor(async () => (await mapState(title)) !== 'IsViewable', { timeout: 20000, what: `${title} hidden` });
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
