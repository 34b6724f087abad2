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

test('the host\'s messages reach a page through its JSON reader, not as a script compiled for each', async () => {
  // With developer extras on, WebKit compiles every message the host sends (an audio frame 17
  // times a second) as a program of its own; the delivery's caller then shows as global code.
  await app.exec('main', `const bridge = window.__parlivoBridge; const receive = bridge.receive;
    bridge.receive = function (message) { window.__e2eCaller = new Error().stack; return receive.call(this, message); };`);
  await app.exec('main', 'window.webkit.messageHandlers.parlivo.postMessage(arguments[0]);',
    JSON.stringify({ id: 990001, cmd: 'client_log', args: { message: 'e2e caller' } }));
  const caller = await waitFor(() => app.exec('main', 'return window.__e2eCaller ?? null;'), { what: 'a reply' });
  assert.doesNotMatch(caller, /global code/);
});

test('each page knows its window label', async () => {
  assert.equal(await app.exec('main', 'return window.__PARLIVO__.label;'), 'main');
  assert.equal(await app.exec('overlay', 'return window.__PARLIVO__.label;'), 'overlay');
});

/** Builds a message text in the page (`build` is a function body given `id`) and waits for the reply. */
async function postBuilt(label, build) {
  await app.recordMessages(label);
  const id = 900000 + Math.floor(Math.random() * 99999);
  await app.exec(label, `const id = arguments[0]; window.webkit.messageHandlers.parlivo.postMessage((() => { ${build} })());`, id);
  return waitFor(async () => (await app.seen(label)).find((m) => m.id === id), { what: `reply ${id}` });
}

test('messages over the limits, or not JSON, are answered with an error and the host lives on', async () => {
  const tooDeep = 'message refused: nested deeper than 64 levels';
  const deep = (n) => `'['.repeat(${n}) + ']'.repeat(${n})`;
  const cases = [
    {
      name: '20,000 levels',
      build: `return '{"id":' + id + ',"cmd":"client_log","args":{"message":"x","deep":' + ${deep(20000)} + '}}';`,
      error: tooDeep,
    },
    {
      name: 'an unused argument of an async command 30,000 levels deep',
      build: `return '{"id":' + id + ',"cmd":"desktop_session","args":{"serverUrl":"http://127.0.0.1:9","unused":' + ${deep(30000)} + '}}';`,
      error: tooDeep,
    },
    {
      name: 'over 1 MiB',
      build: `return JSON.stringify({ id, cmd: 'client_log', args: { message: 'x'.repeat(1024 * 1024) } });`,
      error: 'message refused: larger than 1 MiB',
    },
    {
      name: 'a lone surrogate',
      build: `return JSON.stringify({ id, cmd: 'client_log', args: { message: '\\ud800' } });`,
      error: 'message refused: not valid JSON',
    },
  ];
  for (const c of cases) {
    const reply = await postBuilt('main', c.build);
    assert.deepEqual(reply, { id: reply.id, ok: false, error: c.error }, c.name);
  }
  const alive = await app.raw('main', { cmd: 'client_log', args: { message: 'still here' } });
  assert.equal(alive.ok, true);
});

test('window sizes and positions stay on the monitor', async () => {
  const monitor = (await app.raw('main', { op: 'currentMonitor', window: 'overlay', args: {} })).value;
  for (const args of [{ width: 65536, height: 65536 }, { width: 1e12, height: 1e12 }]) {
    const set = await app.raw('main', { op: 'setSize', window: 'overlay', args });
    assert.equal(set.ok, true, JSON.stringify(set));
  }
  const moved = await app.raw('main', { op: 'setPosition', window: 'overlay', args: { x: 1e12, y: -1e12 } });
  assert.equal(moved.ok, true, JSON.stringify(moved));
  const size = await waitFor(async () => {
    const reply = await app.raw('main', { op: 'outerSize', window: 'overlay', args: {} });
    return reply.value.width > 100 ? reply.value : null;
  }, { what: 'overlay size' });
  assert.ok(size.width <= monitor.size.width && size.height <= monitor.size.height,
    `${JSON.stringify(size)} on ${JSON.stringify(monitor)}`);
  const alive = await app.raw('main', { cmd: 'client_log', args: { message: 'still here' } });
  assert.equal(alive.ok, true);
});
