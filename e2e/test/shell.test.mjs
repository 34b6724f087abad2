import assert from 'node:assert/strict';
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
