import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { freshProfile, launchApp, sleep, waitFor } from '../lib/harness.mjs';

test('the pages never leave the app origin', async () => {
  const app = await launchApp();
  try {
    await app.exec('main', 'location.href = "https://example.invalid/";');
    await sleep(500);
    assert.equal(await app.exec('main', 'return location.origin + location.pathname;'), 'parlivo://app/index.html');
    const missing = await app.exec('main', 'return fetch("parlivo://app/nope.js").then(r => r.status, e => "error: " + e);');
    assert.notEqual(missing, 200);
    const overlayUrl = await app.exec('overlay', 'return location.href;');
    assert.equal(overlayUrl, 'parlivo://app/index.html?overlay=1');
  } finally {
    await app.quit();
  }
});

test('web storage survives a restart of the app', async () => {
  const dataHome = freshProfile();
  const first = await launchApp({ dataHome });
  try {
    await first.exec('main', 'localStorage.setItem("e2e-persist", "kept");');
  } finally {
    await first.quit();
  }
  // Storage is written by the web process shortly after the change; the quit above waits for
  // the app, and a fresh app then reads it back.
  const second = await launchApp({ dataHome });
  try {
    const value = await waitFor(() => second.exec('main', 'return localStorage.getItem("e2e-persist");'),
      { timeout: 5000, what: 'stored value' });
    assert.equal(value, 'kept');
  } finally {
    await second.quit();
  }
});

test('a web address opens in the default browser, which starts without the web engine\'s settings', async () => {
  // A stand-in browser, the default for https in a profile of its own, writes down what it got.
  const dataHome = freshProfile();
  const configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'parlivo-config-'));
  const seen = path.join(configHome, 'browser-saw');
  const browser = path.join(configHome, 'browser.sh');
  fs.writeFileSync(browser, `#!/bin/sh\n{ echo "url=$1"; env; } > "${seen}.part" && mv "${seen}.part" "${seen}"\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(dataHome, 'applications'), { recursive: true });
  fs.writeFileSync(path.join(dataHome, 'applications', 'e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`);
  fs.writeFileSync(path.join(configHome, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n');
  const app = await launchApp({ dataHome, env: { XDG_CONFIG_HOME: configHome } });
  try {
    const reply = await app.raw('main', { op: 'openUrl', window: 'main', args: { url: 'https://example.invalid/e2e' } });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    const lines = (await waitFor(() => fs.existsSync(seen) && fs.readFileSync(seen, 'utf8'), { what: 'the browser' })).split('\n');
    assert.ok(lines.includes('url=https://example.invalid/e2e'), lines[0]);
    assert.ok(lines.includes(`XDG_CONFIG_HOME=${configHome}`));
    // The app tunes its own web processes through these; the user's browser gets none of it.
    assert.deepEqual(lines.filter((line) => /^(WEBKIT_SKIA_ENABLE_CPU_RENDERING|JSC_largeHeapSize|JSC_useDFGJIT|GLIBC_TUNABLES)=/.test(line)), []);
  } finally {
    await app.quit();
  }
});
