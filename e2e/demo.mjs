// The demo run: the real app under a virtual display with a compositor, the demo account signed
// in, speech played into the sound output, a run started and stopped, and screenshots of the main
// window and of the overlay over a desktop background.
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
function screenshot(name, { x, y, width, height }, margin = 0) {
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
try {
  app = await world.launch();
  console.log(`signed in: ${await signIn(app)}`);
  // The speech is English: translate it into Chinese.
  await clickButton(app, 'main', '设置');
  await fill(app, 'main', 'select', 'en');
  await clickButton(app, 'main', '返回字幕');
  await sleep(800);
  screenshot('main-window.png', windowGeometry(mainTitle), 24);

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
  screenshot('overlay.png', { x: overlay.x - 200, y: overlay.y - 160, width: overlay.width + 400, height: overlay.height + 190 });
  await player.catch(() => {});
  await sleep(1500);
  await app.exec('overlay', 'document.querySelector(".overlay-actions .stop").click();');
  await waitFor(async () => (await mapState(mainTitle)) === 'IsViewable', { timeout: 25000, what: 'main window back' });
  await sleep(800);
  screenshot('main-window-history.png', windowGeometry(mainTitle), 24);
} finally {
  await app?.quit();
  await world.stop();
  desktop.kill();
  fs.rmSync(background, { force: true });
}
console.log(`demo screenshots in ${out}`);
