// A run that survives a dropped connection: the page keeps capturing, reconnects with a new
// ticket and sends what it captured meanwhile, so the service receives every captured frame.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { freshProfile, logFile, waitFor } from '../lib/harness.mjs';
import { clickButton } from '../lib/page.mjs';
import { mapState, overlayTitle, signIn, speechFile, startWorld } from '../lib/world.mjs';

let world;
let speech;
before(async () => {
  world = await startWorld();
  speech = await speechFile('The connection drops in the middle of this sentence. Then it comes back and nothing is lost.');
});
after(async () => {
  await world?.stop();
});

const RECONNECTING = '连接中断，正在重新连接…';

test('a connection dropped mid-run: one refused reconnect, then the run goes on and no frame is lost', async () => {
  const dataHome = freshProfile();
  const app = await world.launch({ dataHome });
  const pill = () => app.text('main', '.status-pill');
  try {
    await signIn(app);
    const before = (await world.service.control('GET', '/control/speech/sessions')).sessions.length;
    // Counts the audio frames each page is handed; only the main page listens to them.
    const countFrames = `const bridge = window.__parlivoBridge; const receive = bridge.receive; window.__frames = 0;
      bridge.receive = (m) => { if (m && m.event === 'audio-frame') window.__frames++; receive(m); };`;
    await app.exec('main', countFrames);
    await app.exec('overlay', countFrames);
    await clickButton(app, 'main', '开始识别');
    await waitFor(async () => (await mapState(overlayTitle)) === 'IsViewable', { timeout: 20000, what: 'overlay shown' });
    await waitFor(async () => (await pill()) === '正在识别电脑声音', { what: 'listening' });
    const playing = world.pulse.play(speech);
    const first = await waitFor(async () => {
      const { session } = await world.service.control('GET', '/control/speech/sessions/latest');
      return session.frames >= 40 ? session : null;
    }, { timeout: 20000, what: 'frames on the first connection' });

    await world.service.control('POST', '/control/speech/connections/refuse', { count: 1 });
    await world.service.control('POST', `/control/speech/sessions/${first.id}/drop`);
    await waitFor(async () => (await pill()) === RECONNECTING, { what: 'reconnecting in the main window' });
    assert.equal(await app.text('overlay', '.overlay-notice'), RECONNECTING);
    // The first attempt (after 1 s) is refused, the second (2 s later) goes through.
    await waitFor(async () => (await pill()) === '正在识别电脑声音', { timeout: 20000, what: 'listening again' });
    assert.equal(await app.exec('overlay', 'return document.querySelectorAll(".overlay-notice").length;'), 0);
    await playing;

    await app.exec('overlay', 'document.querySelector(".overlay-actions .stop").click();');
    await waitFor(async () => (await app.text('main', '.record-button')).includes('开始识别'), { timeout: 20000, what: 'stopped' });

    assert.ok((await app.exec('main', 'return window.__frames;')) >= 40);
    assert.equal(await app.exec('overlay', 'return window.__frames;'), 0, 'the overlay is sent no audio frames');

    const log = () => fs.readFileSync(logFile(dataHome), 'utf8');
    const ended = await waitFor(() => /run ended: frames captured=(\d+) sent=(\d+) dropped=(\d+)/.exec(log()), { what: 'run end line' });
    const [captured, sent, dropped] = ended.slice(1).map(Number);
    assert.equal(dropped, 0);
    assert.equal(sent, captured);
    const mine = async () => (await world.service.control('GET', '/control/speech/sessions')).sessions.slice(before);
    const sessions = await waitFor(async () => {
      const list = await mine();
      return list.length === 2 && list.every((s) => !s.open) ? list : null;
    }, { what: 'both connections closed' });
    const received = sessions.reduce((sum, s) => sum + s.frames, 0);
    assert.equal(received, captured, JSON.stringify(sessions.map((s) => ({ id: s.id, frames: s.frames, closeCode: s.closeCode }))));
    assert.ok(sessions[0].frames >= 40 && sessions[1].frames > 0);
    assert.equal(sessions.reduce((sum, s) => sum + s.rejectedFrames, 0), 0);
    assert.ok(sessions[1].endMessage, 'the end message went on the new connection');
    assert.match(log(), /reconnect attempt 1 after 1000 ms/);
    assert.match(log(), /reconnect attempt 1 failed: /);
    assert.match(log(), /reconnected on attempt 2; sent \d+ kept frames, 0 dropped/);
    // The chip was read again after the run.
    await waitFor(() => app.text('main', '.account-chip'), { what: 'account chip' });
  } finally {
    await app.quit();
  }
});
