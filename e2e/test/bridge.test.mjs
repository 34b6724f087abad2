import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { launchApp, logFile, waitFor } from '../lib/harness.mjs';

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  await app?.quit();
});

test('a page writes to the diagnostic log through client_log', async () => {
  const reply = await app.raw('main', { cmd: 'client_log', args: { message: 'e2e hello' } });
  assert.deepEqual(reply, { id: reply.id, ok: true, value: null });
  const text = await waitFor(() => fs.readFileSync(logFile(app.dataHome), 'utf8'), { what: 'log' });
  assert.match(text, /^\[\d+\] UI e2e hello$/m);
});

test('the bridge refuses bad arguments and unknown commands', async () => {
  const missing = await app.raw('overlay', { cmd: 'client_log', args: {} });
  assert.equal(missing.ok, false);
  assert.match(missing.error, /message/);
  const unknown = await app.raw('main', { cmd: 'Client_log', args: { message: 'x' } });
  assert.equal(unknown.ok, false);
  assert.match(unknown.error, /not found/);
});

test('shell operations outside the permission list are refused', async () => {
  const refused = await app.raw('main', { op: 'setAlwaysOnTop', window: 'main', args: { value: false } });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /not allowed/);
  const allowed = await app.raw('main', { op: 'outerSize', window: 'main', args: {} });
  assert.equal(allowed.ok, true);
  assert.ok(allowed.value.width >= 720 && allowed.value.height >= 520, JSON.stringify(allowed.value));
});

test('a page event reaches both pages, the sender included', async () => {
  await app.recordMessages('main');
  await app.recordMessages('overlay');
  await app.exec('main', 'window.webkit.messageHandlers.parlivo.postMessage(arguments[0]);',
    JSON.stringify({ event: 'e2e:ping', payload: { n: 1 } }));
  for (const label of ['main', 'overlay']) {
    const found = await waitFor(async () => (await app.seen(label)).find((m) => m.event === 'e2e:ping'),
      { what: `ping in ${label}` });
    assert.deepEqual(found, { event: 'e2e:ping', payload: { n: 1 } });
  }
});

test('each page knows its window label', async () => {
  assert.equal(await app.exec('main', 'return window.__PARLIVO__.label;'), 'main');
  assert.equal(await app.exec('overlay', 'return window.__PARLIVO__.label;'), 'overlay');
});
