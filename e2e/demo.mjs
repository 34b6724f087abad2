// The demo run: the real app under a virtual display with a compositor, the demo account signed
// in, speech played into the sound output, a run started and stopped, and screenshots of the main
// window, its settings panel and of the overlay (with and without the source text) over a desktop
// background.
//   node demo.mjs OUTPUT-FOLDER      (run under tests/tools/with-display --tray --compositor)
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sleep, waitFor } from './lib/harness.mjs';
import { clickButton, fill } from './lib/page.mjs';
import { mainTitle, mapState, overlayTitle, signIn, speechFile, startWorld, windowInfo } from './lib/world.mjs';

const out = path.resolve(process.argv[2] ?? 'demo-output');
fs.mkdirSync(out, { recursive: true });

function windowGeometry(title) {
  const info = windowInfo(title);
  if (!info) throw new Error(`no window ${title}`);
  return info;
}

/** A crop of the screen as the user sees it: the window over whatever lies behind it. */
async function screenshot(name, { x, y, width, height }, margin = 0) {
  // The screen follows the pages a moment later, longer on a slow or busy machine.
  await sleep(Number(process.env.PARLIVO_DEMO_SETTLE_MS ?? 800));
  const file = path.join(out, name);
  const crop = `${width + 2 * margin}x${height + 2 * margin}+${Math.max(0, x - margin)}+${Math.max(0, y - margin)}`;
  execFileSync('import', ['-window', 'root', '-crop', crop, '+repage', file]);
  console.log(`wrote ${file}`);
  return file;
}

// A calm desktop behind the windows, so the overlay's transparency shows.
const background = path.join(out, '.desktop.png');
execFileSync('convert', ['-size', '1600x1000', 'gradient:#2b4c6f-#0f1a2a',
  '(', '-size', '1600x1000', 'radial-gradient:#5d8fb8-none', ')', '-compose', 'over', '-composite', background]);
// Shown as a plain window at the bottom of the stack: there is no window manager to draw a desktop.
const desktop = spawn('display', ['-geometry', '+0+0', '-borderwidth', '0', '-title', 'desktop', background],
  { stdio: 'ignore' });
await sleep(1000);

const world = await startWorld({ serviceArgs: ['--auto-pay-ms', '8000'] });
let app;
/** Flips the settings panel's switch with this label. */
async function toggleSwitch(label) {
  const ok = await app.exec('main', `
    const row = [...document.querySelectorAll('.setting-switch')].find((r) => r.textContent.trim() === arguments[0]);
    if (!row) return false;
    row.querySelector('input').click();
    return true;`, label);
  if (!ok) throw new Error(`no switch ${label}`);
}
try {
  app = await world.launch();
  console.log(`signed in: ${await signIn(app)}`);
  // The speech is English: translate it into Chinese.
  await clickButton(app, 'main', '设置');
  await fill(app, 'main', 'select', 'en');
  // The subtitle look and the reading options, with the source text under each translation.
  await toggleSwitch('在译文下显示原文');
  // Long enough a display time that the lines are still there for the screenshots.
  await fill(app, 'main', '.reading-settings input[type=range]', '8');
  // Two lines with their source text fit the overlay's height.
  await fill(app, 'main', '.reading-settings label:nth-child(2) input[type=range]', '2');
  await app.exec('main', 'document.querySelector(".subtitle-settings").previousElementSibling.scrollIntoView();');
  await screenshot('settings-panel.png', windowGeometry(mainTitle), 24);
  await clickButton(app, 'main', '返回字幕');
  await screenshot('main-window.png', windowGeometry(mainTitle), 24);

  const speech = await speechFile(
    'Good evening, and welcome to the show. Tonight we look at the oceans of our planet. ' +
    'Scientists have found that the deep sea is warming faster than expected.');
  await clickButton(app, 'main', '开始识别');
  await waitFor(async () => (await mapState(overlayTitle)) === 'IsViewable', { timeout: 20000, what: 'overlay shown' });
  const player = world.pulse.play(speech);
  const lines = await waitFor(async () => {
    const count = await app.exec('overlay', 'return document.querySelectorAll(".overlay-lines p").length;');
    return count >= 2 ? count : 0;
  }, { timeout: 30000, what: 'subtitles in the overlay' });
  console.log(`overlay shows ${lines} lines`);
  const overlay = windowGeometry(overlayTitle);
  const around = { x: overlay.x - 200, y: overlay.y - 160, width: overlay.width + 400, height: overlay.height + 190 };
  await screenshot('overlay-bilingual.png', around);
  // Translations only, as the overlay starts out; the hidden main window's page still takes clicks
  // from a script.
  await clickButton(app, 'main', '设置');
  await toggleSwitch('在译文下显示原文');
  await clickButton(app, 'main', '返回字幕');
  await waitFor(() => app.exec('overlay', 'return document.querySelectorAll(".overlay-source").length === 0 && document.querySelectorAll(".overlay-lines p").length >= 2;'),
    { timeout: 30000, what: 'translations only' });
  await screenshot('overlay.png', around);
  await player.catch(() => {});
  await sleep(1500);
  await app.exec('overlay', 'document.querySelector(".overlay-actions .stop").click();');
  await waitFor(async () => (await mapState(mainTitle)) === 'IsViewable', { timeout: 25000, what: 'main window back' });
  await screenshot('main-window-history.png', windowGeometry(mainTitle), 24);
} finally {
  await app?.quit();
  await world.stop();
  desktop.kill();
  fs.rmSync(background, { force: true });
}
console.log(`demo screenshots in ${out}`);
