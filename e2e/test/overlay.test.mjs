// The overlay during a run as the user handles it with the mouse: locked so clicks reach the
// window below, unlocked from the tray, dragged to a place it keeps, and brought back from the
// main window.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { appBinary, sleep, waitFor } from '../lib/harness.mjs';
import { clickButton } from '../lib/page.mjs';
import { clickTray, hidden, mainTitle, mapState, overlayTitle, signIn, startRun, startWorld, visible, windowInfo, x11Env } from '../lib/world.mjs';

let world;
before(async () => {
  world = await startWorld();
});
beforeEach(() => world.keyring.clearSession());
after(async () => {
  await world?.stop();
});

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { env: x11Env }).toString();

async function stopRun(app) {
  await app.exec('overlay', 'document.querySelector(".overlay-actions .stop").click();');
  await visible(mainTitle);
  await hidden(overlayTitle);
  await waitFor(async () => (await app.text('main', '.record-button'))?.includes('开始识别'), { timeout: 20000, what: 'idle' });
}

const storedPreferences = async (app) =>
  JSON.parse((await app.exec('main', 'return localStorage.getItem("parlivo-desktop-preferences-v1");')) ?? '{}');

/** An X window that reports the buttons pressed in it: the "video" under the overlay. */
function clickRecorder({ x, y, width, height }) {
  const child = spawn('xev', ['-geometry', `${width}x${height}+${x}+${y}`, '-event', 'button', '-name', 'below'],
    { env: x11Env, stdio: ['ignore', 'pipe', 'ignore'] });
  let output = '';
  child.stdout.on('data', (chunk) => {
    output += chunk;
  });
  return {
    presses: () => (output.match(/^ButtonPress event/gm) ?? []).length,
    stop: () => child.kill(),
  };
}

test('a locked overlay lets a click through to the window below; the tray unlocks it', async () => {
  const app = await world.launch();
  let below;
  try {
    await signIn(app);
    await startRun(app);
    const overlay = windowInfo(overlayTitle);
    below = clickRecorder(overlay);
    await waitFor(() => windowInfo('below')?.state === 'IsViewable', { what: 'the window below' });
    // Without a window manager the newest window is on top: the overlay goes back above it.
    xdotool('windowraise', overlay.id);
    await sleep(300);
    const centre = [overlay.x + Math.round(overlay.width / 2), overlay.y + Math.round(overlay.height / 2)];
    xdotool('mousemove', ...centre, 'click', 1);
    await sleep(500);
    assert.equal(below.presses(), 0, 'an unlocked overlay takes the click');

    await app.exec('overlay', 'document.querySelector(".overlay-actions .lock").click();');
    await waitFor(async () => (await storedPreferences(app)).overlayLocked === true, { what: 'lock stored' });
    await sleep(300);
    xdotool('mousemove', ...centre, 'click', 1);
    await waitFor(() => below.presses() === 1, { what: 'the click reaching the window below' });

    // The tray menu's first item is now "解锁字幕".
    await clickTray(3);
    await sleep(600);
    xdotool('key', 'Down', 'Return');
    await waitFor(async () => (await storedPreferences(app)).overlayLocked === undefined, { what: 'unlocked' });
    await sleep(300);
    xdotool('mousemove', ...centre, 'click', 1);
    await sleep(500);
    assert.equal(below.presses(), 1, 'the unlocked overlay takes the click again');
    assert.equal(await mapState(overlayTitle), 'IsViewable');
    await stopRun(app);
  } finally {
    below?.stop();
    await app.quit();
  }
});

/** Drags the overlay by its subtitle surface (clear of the buttons and the edges) by (dx, dy). */
async function dragOverlay(dx, dy) {
  const placed = windowInfo(overlayTitle);
  const from = [placed.x + 200, placed.y + placed.height - 20];
  xdotool('mousemove', ...from, 'mousedown', 1);
  // The move starts from where the pointer is when the page's request reaches the host.
  await sleep(1500);
  for (let step = 1; step <= 10; step++) {
    xdotool('mousemove', from[0] + Math.round((dx * step) / 10), from[1] + Math.round((dy * step) / 10));
    await sleep(40);
  }
  xdotool('mouseup', 1);
  // The window follows the pointer a little behind it.
  await waitFor(() => {
    const info = windowInfo(overlayTitle);
    if (Math.abs(info.x - (placed.x + dx)) <= 2 && Math.abs(info.y - (placed.y + dy)) <= 2) return info;
    throw new Error(`at ${info.x},${info.y}`);
  }, { what: `the overlay dragged by ${dx},${dy} from ${placed.x},${placed.y}` });
  await sleep(300);
  return { placed, dragged: windowInfo(overlayTitle) };
}

/** Drags the overlay's right edge by dx. */
async function resizeOverlay(dx) {
  const before = windowInfo(overlayTitle);
  const from = [before.x + before.width - 2, before.y + Math.round(before.height / 2)];
  xdotool('mousemove', ...from, 'mousedown', 1);
  await sleep(300);
  for (let step = 1; step <= 10; step++) {
    xdotool('mousemove', from[0] + Math.round((dx * step) / 10), from[1]);
    await sleep(60);
  }
  xdotool('mouseup', 1);
  await waitFor(() => {
    const info = windowInfo(overlayTitle);
    if (Math.abs(info.width - (before.width + dx)) <= 2 && info.x === before.x) return info;
    throw new Error(`at ${info.x},${info.y} ${info.width}x${info.height}`);
  }, { what: `the overlay resized by ${dx}` });
  await sleep(300);
  return windowInfo(overlayTitle);
}

test('an overlay dragged away and resized comes back to the same place and size at the next start', async () => {
  const app = await world.launch();
  try {
    await signIn(app);
    await startRun(app);
    await dragOverlay(-150, -300);
    const dragged = await resizeOverlay(-300);

    await stopRun(app);
    await startRun(app);
    const again = windowInfo(overlayTitle);
    assert.deepEqual([again.x, again.y, again.width, again.height], [dragged.x, dragged.y, dragged.width, dragged.height]);
    await stopRun(app);
  } finally {
    await app.quit();
  }
});

test('a start centres the overlay again once its place is forgotten, though the user dragged it away', async () => {
  const app = await world.launch();
  try {
    await signIn(app);
    await startRun(app);
    const { placed } = await dragOverlay(-150, -300);
    await stopRun(app);
    // A fresh page without remembered places asks for the centre again: the position the host
    // was last asked for, while the window itself is elsewhere.
    await app.exec('main', `localStorage.removeItem('parlivo-desktop-preferences-v1');
      window.__e2eBeforeReload = true;`);
    await app.exec('main', 'location.reload();');
    await waitFor(() => app.exec('main', 'return !window.__e2eBeforeReload && document.readyState === "complete";'),
      { what: 'the page reloaded' });
    await waitFor(async () => (await app.text('main', '.record-button'))?.includes('开始识别'), { what: 'signed in again' });
    await startRun(app);
    const again = windowInfo(overlayTitle);
    assert.deepEqual([again.x, again.y], [placed.x, placed.y]);
    await stopRun(app);
  } finally {
    await app.quit();
  }
});

test('"显示字幕" and closing the main window during a run bring the overlay back', async () => {
  const app = await world.launch();
  try {
    await signIn(app);
    await startRun(app);
    // A close request (the window manager's close button, Alt+F4) only hides the overlay.
    const closeWindow = path.join(path.dirname(appBinary), '..', 'tests', 'gui', 'x11-close-window');
    const overlayId = windowInfo(overlayTitle).id;
    execFileSync(closeWindow, [overlayId], { env: x11Env });
    await hidden(overlayTitle);
    assert.equal(windowInfo(overlayTitle)?.id, overlayId, 'the overlay window survives');
    assert.equal(await app.text('main', '.status-pill'), '正在识别电脑声音');
    await clickTray(1);
    await visible(mainTitle);
    await hidden(overlayTitle);
    await clickButton(app, 'main', '返回字幕');
    await clickButton(app, 'main', '显示字幕');
    await visible(overlayTitle);
    await hidden(mainTitle);

    await clickTray(1);
    await visible(mainTitle);
    await hidden(overlayTitle);
    await app.exec('main', 'document.querySelector("[aria-label=\\"关闭\\"]").click();');
    await visible(overlayTitle);
    await hidden(mainTitle);
    await stopRun(app);
  } finally {
    await app.quit();
  }
});
