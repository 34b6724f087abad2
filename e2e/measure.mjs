// Figures of the whole program on this machine, each read against the floor program
// (tools/floor: two windows, two web views sharing one web process, nothing else) measured in
// the same run under the same display and compositor, one after the other in pairs, so that a
// busy machine moves both sides of a ratio alike. The display has a tray, as a desktop has: the
// main window hides while the app listens (without a tray and a window manager it would stay
// on screen and draw its clock every second).
//   node measure.mjs      (under tests/tools/with-display --tray --compositor; PARLIVO_APP and
//                          PARLIVO_FLOOR name the programs, MEASURE_PAIRS the number of pairs)
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { freshProfile, sleep, waitFor } from './lib/harness.mjs';
import { bodyText, clickButton } from './lib/page.mjs';
import { mainTitle, signIn, speechFile, startWorld } from './lib/world.mjs';

const appBinary = process.env.PARLIVO_APP;
const floorBinary = process.env.PARLIVO_FLOOR;
const waitPainted = path.join(path.dirname(floorBinary), 'wait-painted');
const pairs = Number(process.env.MEASURE_PAIRS ?? 3);
const starts = Math.max(pairs, 9);
const idleMs = 8000;
const listeningMs = 60000;
const speechMs = 20000;
const clockTicks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'parlivo-measure-'));

function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // The process ended while the tree was read.
    }
  }
  const out = [];
  const walk = (pid) => {
    out.push(pid);
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return out;
}

function read(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

/** PSS of a process tree in MB, with each process's share. */
function memory(root) {
  const rows = [];
  for (const pid of descendants(root)) {
    const rollup = read(`/proc/${pid}/smaps_rollup`);
    const name = read(`/proc/${pid}/comm`)?.trim();
    const pss = rollup ? Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0) : 0;
    if (pss > 0) rows.push({ name, mb: pss / 1024 });
  }
  const total = rows.reduce((sum, row) => sum + row.mb, 0);
  return { total, parts: rows.map((row) => `${row.name} ${row.mb.toFixed(1)}`).join(', ') };
}

/** Processor ticks of processes, given as pids or as `pid/task/tid` for single threads. */
function cpuTicks(pids) {
  let sum = 0;
  for (const pid of pids) {
    const stat = read(`/proc/${pid}/stat`);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    sum += Number(fields[11]) + Number(fields[12]);
  }
  return sum;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

/**
 * Starts a program and waits for its window to show a page; returns the process and the time.
 * wait-painted (tools/floor) watches the window from the X server itself: cheap enough to poll
 * every few milliseconds without slowing the start-up it times.
 */
async function startTimed(command, args, title, env) {
  const started = performance.now();
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: 'ignore' });
  const watcher = spawn(waitPainted, [title, '30000'], { stdio: ['ignore', 'ignore', 'inherit'] });
  const status = await new Promise((resolve) => watcher.once('exit', resolve));
  const ms = performance.now() - started;
  if (status !== 0) {
    child.kill();
    throw new Error(`${path.basename(command)}: the page never appeared`);
  }
  return { child, ms };
}

async function stop(child) {
  if (child.exitCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

function startFloor() {
  return startTimed(floorBinary, [], 'Parlivo floor', { XDG_DATA_HOME: freshProfile('parlivo-floor-') });
}

async function measureFloor() {
  const { child } = await startFloor();
  await sleep(idleMs);
  const idle = memory(child.pid);
  await stop(child);
  return { idle };
}

/**
 * The floor with its page sending a frame every 60 ms on a WebSocket, as the app's page does while
 * listening: the least that this way of carrying the frames costs. The window stays shown, so the
 * page's timer is not slowed as a hidden page's would be.
 */
async function measureFloorSending(sink) {
  // Counted afresh: the last pair's floor sent to the same sink.
  sink.bytes = 0;
  const child = spawn(floorBinary, ['--send-frames', sink.url], {
    env: { ...process.env, XDG_DATA_HOME: freshProfile('parlivo-floor-') }, stdio: 'ignore' });
  try {
    await waitFor(() => sink.bytes > 0, { timeout: 20000, what: 'the floor\'s first frame' });
    await sleep(2000);
    const from = sink.bytes;
    const started = Date.now();
    const { total } = await processorOver(descendants(child.pid), listeningMs);
    const framesPerSecond = (sink.bytes - from) / k_client_frame_bytes / ((Date.now() - started) / 1000);
    if (framesPerSecond < 15) throw new Error(`the floor sent ${framesPerSecond.toFixed(1)} frames a second, not 16.7`);
    return { cpu: total, framesPerSecond };
  } finally {
    await stop(child);
  }
}

// A 1920-byte binary message from a client: 2 header bytes, a 16-bit length, a 4-byte mask.
const k_client_frame_bytes = 1920 + 8;

/** A WebSocket server on the loopback address that takes whatever it is sent and counts the bytes. */
function startSink() {
  const sink = { bytes: 0, url: '' };
  const server = http.createServer((_request, response) => response.writeHead(404).end());
  server.on('upgrade', (request, socket) => {
    const accept = crypto.createHash('sha1')
      .update(`${request.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.on('data', (chunk) => { sink.bytes += chunk.length; });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    sink.url = `ws://127.0.0.1:${server.address().port}/frames`;
    sink.close = () => { server.closeAllConnections?.(); server.close(); };
    resolve(sink);
  }));
}

function automationPid() {
  return Number(execFileSync('pgrep', ['-n', '-f', `${appBinary} --automation`]).toString().trim());
}

/** The app's capture thread (`pulse-loopback`), as `pid/task/tid`. */
function captureThread(pid) {
  const tid = fs.readdirSync(`/proc/${pid}/task`).find((t) => read(`/proc/${pid}/task/${t}/comm`)?.trim() === 'pulse-loopback');
  return tid ? `${pid}/task/${tid}` : null;
}

/**
 * Processor use of these processes over a time, in % of one core: the sum and each one's, with
 * the first one's capture thread on its own.
 */
async function processorOver(pids, ms) {
  const capture = captureThread(pids[0]);
  const watched = capture ? [...pids, capture] : pids;
  const before = watched.map((pid) => cpuTicks([pid]));
  const from = Date.now();
  await sleep(ms);
  const seconds = (Date.now() - from) / 1000;
  const shares = watched.map((pid, i) => (100 * (cpuTicks([pid]) - before[i])) / clockTicks / seconds);
  const parts = pids.map((pid, i) => `${read(`/proc/${pid}/comm`)?.trim() ?? pid} ${shares[i].toFixed(1)}` +
    (i === 0 && capture ? ` (capture thread ${shares.at(-1).toFixed(1)})` : ''));
  return { total: shares.slice(0, pids.length).reduce((a, b) => a + b, 0), parts: parts.join(', ') };
}

/** Start-up as a user sees it: the program alone, no driver, beside a running sound server. */
async function appStartup(world) {
  const env = { ...world.pulse.env, XDG_DATA_HOME: freshProfile('parlivo-start-') };
  const { child, ms } = await startTimed(appBinary, [], mainTitle, env);
  await stop(child);
  return ms;
}

async function floorStartup() {
  const { child, ms } = await startFloor();
  await stop(child);
  return ms;
}

async function measureApp(world) {
  const app = await world.launch();
  try {
    // The keyring outlives a pair: from the second pair on, the session is restored.
    const state = await waitFor(async () => {
      const text = await bodyText(app, 'main');
      if (text.includes('登录后开始实时字幕')) return 'form';
      return (await app.text('main', '.account-chip').catch(() => '')) ? 'restored' : false;
    }, { what: 'sign-in form or restored session' });
    if (state === 'form') await signIn(app);
    await sleep(idleMs);
    const root = automationPid();
    const idle = memory(root);
    await clickButton(app, 'main', '开始识别');
    await waitFor(async () => (await app.text('main', '.status-pill')) === '正在识别电脑声音', { what: 'listening' });
    await sleep(2000);
    const pids = descendants(root);
    const silence = await processorOver(pids, listeningMs);
    const listening = memory(root);
    // Speech playing: the level meter moves and subtitles come in, as they do for a user.
    const player = spawn('sh', ['-c', `while paplay "$1"; do :; done`, 'player', await speech], {
      env: { ...process.env, ...world.pulse.env }, stdio: 'ignore', detached: true });
    const playerExited = new Promise((resolve) => player.once('exit', resolve));
    await sleep(3000);
    const speaking = await processorOver(pids, speechMs);
    process.kill(-player.pid, 'SIGTERM');
    await playerExited;
    const delays = await soundDelays(world, 20);
    await clickButton(app, 'main', '停止识别').catch(() => {});
    return { idle, listening, cpu: silence.total, cpuParts: silence.parts, speechCpu: speaking.total, speechParts: speaking.parts, delays };
  } finally {
    await app.quit();
  }
}

const beep = path.join(scratch, 'beep.raw');
execFileSync('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', beep,
  'synth', '0.3', 'sine', '1000', 'vol', '0.8']);

/**
 * Sound into the output at t0; the service counts the frames that carry sound. The player's stream
 * is connected before the first beep, so a beep's time starts when its samples are written, not
 * when a player process starts and finds the server.
 */
async function soundDelays(world, count) {
  const delays = [];
  const snapshot = async () => (await world.service.control('GET', '/control/speech/sessions/latest')).session.audio.soundFrames;
  const player = spawn('pacat', ['--playback', '--verbose', '--latency-msec=5', '--rate=16000', '--channels=1',
    '--format=s16le'], { env: { ...process.env, ...world.pulse.env }, stdio: ['pipe', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => player.once('exit', resolve));
  let said = '';
  player.stderr.on('data', (chunk) => { said += chunk; });
  try {
    await waitFor(() => said.includes('Stream successfully created'), { what: 'the player stream' });
    const samples = fs.readFileSync(beep);
    for (let i = 0; i < count; i++) {
      await sleep(700);
      const seen = await snapshot();
      player.stdin.write(samples);
      const t0 = performance.now();
      while ((await snapshot()) === seen) {
        if (performance.now() - t0 > 3000) break;
      }
      delays.push(performance.now() - t0);
    }
  } finally {
    player.stdin.end();
    await exited;
  }
  return delays;
}

const speech = speechFile('Live subtitles follow whatever the computer is playing. Each finished sentence is ' +
  'translated and shown in a small window above everything else, while the main window keeps the history.');
const world = await startWorld();
const sink = await startSink();
const floors = [];
const apps = [];
const senders = [];
// Start-ups are short and vary more than memory does: more pairs of them.
const startups = { floor: [], app: [] };
try {
  for (let pair = 1; pair <= starts; pair++) {
    startups.floor.push(await floorStartup());
    startups.app.push(await appStartup(world));
    console.log(`start-up pair ${pair}: floor ${startups.floor.at(-1).toFixed(0)} ms, app ${startups.app.at(-1).toFixed(0)} ms`);
  }
  for (let pair = 1; pair <= pairs; pair++) {
    const floor = await measureFloor();
    const app = await measureApp(world);
    const sender = await measureFloorSending(sink);
    floors.push(floor);
    apps.push(app);
    senders.push(sender);
    console.log(`pair ${pair}: floor idle ${floor.idle.total.toFixed(1)} MB (${floor.idle.parts})`);
    console.log(`pair ${pair}: app   idle ${app.idle.total.toFixed(1)} MB (${app.idle.parts}), ` +
      `listening ${app.listening.total.toFixed(1)} MB (${app.listening.parts}), processor ${app.cpu.toFixed(1)} % (${app.cpuParts}), ` +
      `with speech ${app.speechCpu.toFixed(1)} % (${app.speechParts})`);
    console.log(`pair ${pair}: floor sending frames from its page: processor ${sender.cpu.toFixed(1)} % ` +
      `(${sender.framesPerSecond.toFixed(1)} frames a second)`);
  }
} finally {
  sink.close();
  await world.stop();
}

const figure = (label, app, floor, unit, target, count = apps.length) => {
  const ratio = app / floor;
  console.log(`${label}: ${app.toFixed(unit === 'ms' ? 0 : 1)} ${unit} ÷ floor ${floor.toFixed(unit === 'ms' ? 0 : 1)} ${unit} = ` +
    `${ratio.toFixed(2)} (target ≤ ${target.toFixed(2)}; pairs: ${count})`);
};
console.log('medians over the pairs:');
figure('memory idle, whole tree (PSS)', median(apps.map((a) => a.idle.total)), median(floors.map((f) => f.idle.total)), 'MB', 1.15);
figure('memory listening 60 s, whole tree (PSS) ÷ floor idle', median(apps.map((a) => a.listening.total)),
  median(floors.map((f) => f.idle.total)), 'MB', 1.2);
figure('start-up to the page shown', median(startups.app), median(startups.floor), 'ms', 1.2, starts);
const listeningCpu = median(apps.map((a) => a.cpu));
const senderCpu = median(senders.map((s) => s.cpu));
console.log(`processor while listening: ${listeningCpu.toFixed(1)} % of one core ` +
  `(host, web and network processes, ${listeningMs / 1000} s, target < 2 %)`);
console.log(`processor of the floor whose page sends the same frames on a WebSocket: ${senderCpu.toFixed(1)} % ` +
  `(app ÷ that floor = ${(listeningCpu / senderCpu).toFixed(2)}; the least the page's own socket costs)`);
console.log(`processor while speech plays and subtitles come in: ${median(apps.map((a) => a.speechCpu)).toFixed(1)} % of one core ` +
  `(${speechMs / 1000} s)`);
const delays = apps.flatMap((a) => a.delays);
console.log(`sound into the output to its frame at the service: median ${percentile(delays, 50).toFixed(0)} ms, ` +
  `99th percentile ${percentile(delays, 99).toFixed(0)} ms over ${delays.length} beeps (target ≤ 70 ms; from the samples written ` +
  'to a connected player stream, so including the sound server\'s own buffering and up to one 60 ms frame of framing)');
