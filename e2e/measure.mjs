// Figures of the whole program on this machine: memory of the host and its web processes while
// idle and while listening, processor use while listening, and the delay from sound entering the
// sound output to its audio frame reaching the speech service.
//   node measure.mjs      (run under tests/tools/with-display --compositor; PARLIVO_APP names the app)
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sleep, waitFor } from './lib/harness.mjs';
import { clickButton } from './lib/page.mjs';
import { signIn, startWorld } from './lib/world.mjs';

const clockTicks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [];
  const walk = (pid) => {
    out.push(pid);
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return out;
}

function processName(pid) {
  return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
}

function pssKiB(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(/^Pss:\s+(\d+)/m.exec(text)[1]);
}

function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

function appPid() {
  const out = execFileSync('pgrep', ['-n', '-f', `${process.env.PARLIVO_APP} --automation`]).toString().trim();
  return Number(out);
}

function memoryReport(label, root) {
  const rows = descendants(root).map((pid) => ({ name: processName(pid), pss: pssKiB(pid) }))
    .filter((row) => row.pss > 0);
  const total = rows.reduce((sum, row) => sum + row.pss, 0);
  const parts = rows.map((row) => `${row.name} ${(row.pss / 1024).toFixed(1)}`).join(', ');
  console.log(`memory ${label}: ${(total / 1024).toFixed(1)} MB PSS in all (${parts})`);
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const beep = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'parlivo-measure-')), 'beep.raw');
execFileSync('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', beep,
  'synth', '0.3', 'sine', '1000', 'vol', '0.8']);

const world = await startWorld();
let app;
try {
  app = await world.launch();
  await signIn(app);
  await sleep(3000);
  const root = appPid();
  memoryReport('idle', root);

  await clickButton(app, 'main', '开始识别');
  await waitFor(async () => (await app.text('main', '.status-pill')) === '正在识别电脑声音', { what: 'listening' });
  await sleep(2000);
  const pids = descendants(root);
  const before = pids.map(cpuTicks).reduce((a, b) => a + b, 0);
  const started = Date.now();
  await sleep(20000);
  const used = pids.map((pid) => { try { return cpuTicks(pid); } catch { return 0; } }).reduce((a, b) => a + b, 0) - before;
  const seconds = (Date.now() - started) / 1000;
  console.log(`processor while listening: ${((100 * used) / clockTicks / seconds).toFixed(1)} % of one core (host and web processes, ${seconds.toFixed(0)} s)`);
  memoryReport('listening', root);

  // Sound into the sink at t0; the service counts frames that carry sound.
  const delays = [];
  const snapshot = async () => (await world.service.control('GET', '/control/speech/sessions/latest')).session.audio.soundFrames;
  for (let i = 0; i < 30; i++) {
    await sleep(700);
    const seen = await snapshot();
    const player = spawn('pacat', ['--playback', '--latency-msec=5', '--rate=16000', '--channels=1',
      '--format=s16le', beep], { env: { ...process.env, ...world.pulse.env }, stdio: 'ignore' });
    const t0 = performance.now();
    while ((await snapshot()) === seen) {
      if (performance.now() - t0 > 3000) break;
    }
    delays.push(performance.now() - t0);
    await new Promise((resolve) => player.once('exit', resolve));
  }
  console.log(`sound into the output to its frame at the service: median ${percentile(delays, 50).toFixed(0)} ms, ` +
    `99th percentile ${percentile(delays, 99).toFixed(0)} ms over ${delays.length} beeps ` +
    '(includes the player\'s own start-up and up to one 60 ms frame of framing)');
  await clickButton(app, 'main', '停止识别').catch(() => {});
} finally {
  await app?.quit();
  await world.stop();
}
