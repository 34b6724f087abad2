// Everything around the app in a whole-program test: a keyring, a private PulseAudio with a null
// sink, and the dev service; plus the user's steps that scenarios share.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freshProfile, launchApp, waitFor } from './harness.mjs';
import { bodyText, clickButton, fill, scriptRunning, useService } from './page.mjs';
import { startDevService, startKeyring, startPulse } from './services.mjs';

export const demoAccount = { email: 'demo@parlivo.dev', password: 'parlivo-demo' };

export async function startWorld({ serviceArgs = [] } = {}) {
  const keyring = await startKeyring();
  const pulse = await startPulse();
  const service = await startDevService(['--demo-account', `${demoAccount.email}:${demoAccount.password}`,
    '--control', ...serviceArgs]);
  const world = {
    keyring,
    pulse,
    service,
    /** Starts the app on a clean profile (or the given one) pointed at the dev service. */
    async launch({ dataHome = freshProfile(), env = {} } = {}) {
      const app = await launchApp({ dataHome, env: { ...pulse.env, ...env } });
      await scriptRunning(app);
      const settings = await app.exec('main', 'return localStorage.getItem("parlivo-desktop-settings-v2");');
      if (!settings || !settings.includes(service.url)) await useService(app, service.url);
      return app;
    },
    async stop() {
      await service.stop();
      await pulse.stop();
      await keyring.stop();
    },
  };
  return world;
}

export async function signIn(app, { email, password } = demoAccount) {
  await waitFor(async () => (await bodyText(app, 'main')).includes('登录后开始实时字幕'), { what: 'sign-in form' });
  await fill(app, 'main', 'input[type=email]', email);
  await fill(app, 'main', 'input[type=password]', password);
  await clickButton(app, 'main', '安全登录');
  return waitFor(() => app.text('main', '.account-chip'), { what: 'account chip' });
}

/** Speech made with espeak-ng, as a WAV file (the dev service answers any sound). */
export function speechFile(text, { voice = 'en-us', dir = os.tmpdir() } = {}) {
  const file = path.join(fs.mkdtempSync(path.join(dir, 'parlivo-speech-')), 'speech.wav');
  return new Promise((resolve, reject) => {
    const child = spawn('espeak-ng', ['-v', voice, '-s', '150', '-w', file, text], { stdio: 'ignore' });
    child.once('exit', (code) => (code === 0 ? resolve(file) : reject(new Error(`espeak-ng exited ${code}`))));
  });
}

/** The X window with this exact title, read through xwininfo (xdotool cannot read non-ASCII titles
 * set in another locale). Where no tray shows, the tray library's stand-in icon window carries the
 * main window's title too (16×16, never mapped): of several windows with the title, the largest
 * is the app's. */
export function findWindow(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { env: x11Env }).toString();
  let found = null;
  let foundArea = -1;
  for (const line of tree.split('\n')) {
    const match = /^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)[+-]/.exec(line);
    if (!match || match[2] !== title) continue;
    const area = Number(match[3]) * Number(match[4]);
    if (area > foundArea) {
      found = match[1];
      foundArea = area;
    }
  }
  return found;
}

/** Geometry and map state ("IsViewable", "IsUnMapped") of the window with this title. */
export function windowInfo(title) {
  const id = findWindow(title);
  if (!id) return null;
  const info = execFileSync('xwininfo', ['-id', id], { env: x11Env }).toString();
  const get = (label) => new RegExp(`${label}:\\s+(-?\\w+)`).exec(info)?.[1];
  return {
    id,
    x: Number(get('Absolute upper-left X')),
    y: Number(get('Absolute upper-left Y')),
    width: Number(get('Width')),
    height: Number(get('Height')),
    state: get('Map State'),
  };
}

export async function mapState(title) {
  return windowInfo(title)?.state ?? '';
}

// Window titles are not ASCII: X tools must read them in a UTF-8 locale.
export const x11Env = { ...process.env, LC_ALL: 'C.UTF-8' };

export const mainTitle = 'Parlivo · 语音识别＋翻译';
export const overlayTitle = 'Parlivo字幕';

/** Waits until the window with this title is shown, or hidden. */
export const visible = (title) => waitFor(async () => (await mapState(title)) === 'IsViewable', { timeout: 20000, what: `${title} shown` });
export const hidden = (title) => waitFor(async () => (await mapState(title)) !== 'IsViewable', { timeout: 20000, what: `${title} hidden` });

/** "开始识别" in the main window, until the overlay shows and the status reads listening. */
export async function startRun(app) {
  await clickButton(app, 'main', '开始识别');
  await visible(overlayTitle);
  await hidden(mainTitle);
  await waitFor(async () => (await app.text('main', '.status-pill')) === '正在识别电脑声音', { what: 'listening' });
}

/** Waits until a menu of the app is open: GTK shows it as an override-redirect window of the app's class. */
export function menuShown() {
  const shown = () => {
    let ids;
    try {
      ids = execFileSync('xdotool', ['search', '--onlyvisible', '--classname', 'parlivo-desktop'], { env: x11Env })
        .toString().trim().split('\n').filter(Boolean);
    } catch {
      return false; // xdotool exits 1 when nothing matches
    }
    return ids.some((id) => {
      try {
        return /Override Redirect State: yes/.test(execFileSync('xwininfo', ['-id', id], { env: x11Env }).toString());
      } catch {
        return false; // the window went away meanwhile
      }
    });
  };
  return waitFor(async () => shown(), { timeout: 10000, what: 'the tray menu open' });
}

/** Clicks the tray icon with this mouse button. */
export function clickTray(button) {
  const xdotool = (...args) => execFileSync('xdotool', args.map(String), { env: x11Env }).toString();
  const icon = xdotool('search', '--onlyvisible', '--name', '^Parlivo$').trim().split('\n')[0];
  const geometry = xdotool('getwindowgeometry', '--shell', icon);
  const get = (key) => Number(new RegExp(`${key}=(\\d+)`).exec(geometry)[1]);
  xdotool('mousemove', get('X') + get('WIDTH') / 2, get('Y') + get('HEIGHT') / 2, 'click', button);
}
