// Drives the real app through WebKitWebDriver. The app must be a test build (automation
// compiled in); the driver starts it with --automation. Run under tests/tools/with-display.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const appBinary =
  process.env.PARLIVO_APP ?? path.join(repoRoot, 'build', 'linux-asan', 'src', 'parlivo-desktop');

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Polls `check` until it returns a truthy value or the time runs out. */
export async function waitFor(check, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

/** A fresh per-user data folder, so every app starts from a clean profile. */
export function freshProfile(prefix = 'parlivo-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function logFile(dataHome) {
  return path.join(dataHome, 'com.parlivo.desktop', 'logs', 'parlivo-desktop.log');
}

/**
 * Starts the driver and, through it, the app. `env` reaches the app (the driver passes its own
 * environment on). Returns an App with window access by label.
 */
export async function launchApp({ dataHome = freshProfile(), env = {} } = {}) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    // A Chinese locale, as our users have: number formatting follows the web view's locale.
    env: { ...process.env, XDG_DATA_HOME: dataHome, ASAN_OPTIONS: 'detect_leaks=0',
      LANG: 'zh_CN.UTF-8', LANGUAGE: 'zh_CN', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let driverOutput = '';
  driver.stdout.on('data', (d) => (driverOutput += d));
  driver.stderr.on('data', (d) => (driverOutput += d));
  const base = `http://127.0.0.1:${port}`;
  const app = new App(base, driver, dataHome, () => driverOutput);
  try {
    await waitFor(() => fetch(`${base}/status`).then((r) => r.ok), { what: 'WebKitWebDriver' });
    // A session request to an app that does not allow automation never answers.
    const reply = await app.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'Parlivo',
          'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation'] },
        },
      },
    }, 60000);
    app.session = reply.sessionId;
    await app.identifyWindows();
  } catch (error) {
    await app.quit();
    throw new Error(`${error.message}\n--- driver output ---\n${driverOutput}`, { cause: error });
  }
  return app;
}

class App {
  constructor(base, driver, dataHome, output) {
    this.base = base;
    this.driver = driver;
    this.dataHome = dataHome;
    this.output = output;
    this.session = null;
    this.handles = {};
    this.current = null;
  }

  async request(method, url, body, timeout = 30000) {
    const response = await fetch(this.base + url, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(timeout),
    });
    const json = await response.json();
    if (!response.ok) {
      const error = new Error(`${method} ${url}: ${json.value?.error}: ${json.value?.message}`);
      error.webdriver = json.value;
      throw error;
    }
    return json.value;
  }

  sessionRequest(method, url, body, timeout) {
    return this.request(method, `/session/${this.session}${url}`, body, timeout);
  }

  /** Both web views are window handles in no fixed order: tell them apart by address. */
  async identifyWindows() {
    await waitFor(async () => {
      const handles = await this.sessionRequest('GET', '/window/handles');
      this.handles = {};
      for (const handle of handles) {
        await this.sessionRequest('POST', '/window', { handle });
        const url = await this.sessionRequest('GET', '/url');
        if (url.includes('overlay=1')) this.handles.overlay = handle;
        else if (url.startsWith('parlivo://')) this.handles.main = handle;
      }
      this.current = null;
      return this.handles.main && this.handles.overlay;
    }, { timeout: 20000, what: 'both windows' });
  }

  async use(label) {
    if (this.current === label) return;
    const handle = this.handles[label];
    if (!handle) throw new Error(`no window ${label}`);
    await this.sessionRequest('POST', '/window', { handle });
    this.current = label;
  }

  /** Runs a function body in a page; `args` arrive as `arguments`. */
  async exec(label, script, ...args) {
    await this.use(label);
    return this.sessionRequest('POST', '/execute/sync', { script, args });
  }

  /** Runs an async function body; it must call arguments[arguments.length - 1] with its result. */
  async execAsync(label, script, ...args) {
    await this.use(label);
    return this.sessionRequest('POST', '/execute/async', { script, args }, 60000);
  }

  /** Records every message the host delivers to the page, from now on, in window.__e2eSeen. */
  async recordMessages(label) {
    await this.exec(label, `
      if (!window.__e2eSeen) {
        window.__e2eSeen = [];
        const bridge = window.__parlivoBridge;
        const receive = bridge.receive.bind(bridge);
        bridge.receive = (message) => { window.__e2eSeen.push(message); receive(message); };
      }`);
  }

  seen(label) {
    return this.exec(label, 'return window.__e2eSeen || [];');
  }

  /** Sends one raw bridge message from a page and waits for the host's reply to it. */
  async raw(label, message) {
    await this.recordMessages(label);
    const id = 900000 + Math.floor(Math.random() * 99999);
    await this.exec(label, 'window.webkit.messageHandlers.parlivo.postMessage(arguments[0]);',
      JSON.stringify({ ...message, id }));
    return waitFor(async () => (await this.seen(label)).find((m) => m.id === id),
      { what: `reply ${id}` });
  }

  async text(label, selector) {
    return this.exec(label, 'const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
  }

  async quit() {
    if (this.session) {
      await this.request('DELETE', `/session/${this.session}`, undefined, 10000).catch(() => {});
      this.session = null;
    }
    if (this.driver.exitCode === null) {
      this.driver.kill('SIGTERM');
      await new Promise((resolve) => this.driver.once('exit', resolve));
    }
  }
}
