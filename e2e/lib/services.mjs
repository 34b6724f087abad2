// The services a whole-program test runs beside the app: the dev service, a private PulseAudio
// server with a null sink as the default output, and a Secret Service (gnome-keyring). Each is
// started by the test and ended by its PID.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { repoRoot, sleep, waitFor } from './harness.mjs';

function stopper(child) {
  return async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    const exited = new Promise((resolve) => child.once('exit', resolve));
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    await exited;
    clearTimeout(timer);
  };
}

/** Starts the dev service on a free port; `args` are its command-line flags. */
export async function startDevService(args = []) {
  const child = spawn('node', [path.join(repoRoot, 'devservice'), '--port', '0', ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`dev service exited with ${code}`)));
    lines.once('line', (line) => {
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (match) resolve(match[1]);
      else reject(new Error(`unexpected first line from the dev service: ${line}`));
    });
  });
  lines.on('line', () => {});  // keep draining its log
  const control = async (method, route, body) => {
    const response = await fetch(url + route, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  return { url, control, stop: stopper(child), pid: child.pid };
}

/**
 * A private PulseAudio server whose default output is a null sink. A silent low-latency stream
 * keeps the sink running, so a recording of its monitor does not stall on its first read.
 * Returns the environment the app needs to reach it.
 */
export async function startPulse() {
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'parlivo-pulse-'));
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: runtime };
  delete env.PULSE_SERVER;
  const daemon = spawn('pulseaudio', ['--daemonize=no', '--exit-idle-time=-1', '-n',
    '--load=module-null-sink sink_name=parlivo_e2e', '--load=module-native-protocol-unix',
    '--system=false', '--disallow-exit', '--log-target=stderr'], { env, stdio: 'ignore' });
  const socket = path.join(runtime, 'pulse', 'native');
  await waitFor(() => fs.existsSync(socket), { what: 'PulseAudio socket' });
  const appEnv = { XDG_RUNTIME_DIR: runtime, PULSE_SERVER: `unix:${socket}` };
  const silence = spawn('pacat', ['--playback', '--latency-msec=20', '--rate=16000',
    '--channels=1', '--format=s16le', '/dev/zero'], { env: { ...env, ...appEnv }, stdio: 'ignore' });
  await sleep(300);
  const play = (file) => new Promise((resolve, reject) => {
    const player = spawn('paplay', [file], { env: { ...env, ...appEnv }, stdio: 'ignore' });
    player.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`paplay exited ${code}`))));
  });
  const stopSilence = stopper(silence);
  const stopDaemon = stopper(daemon);
  return {
    env: appEnv,
    play,
    stop: async () => {
      await stopSilence();
      await stopDaemon();
      fs.rmSync(runtime, { recursive: true, force: true });
    },
  };
}

/** A gnome-keyring Secret Service on the current session bus, unlocked with a fixed password. */
export async function startKeyring() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
    throw new Error('startKeyring needs a session bus (run under tests/tools/with-display)');
  }
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'parlivo-keyring-'));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data') };
  delete env.DISPLAY;  // with a display it would prompt instead of unlocking
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { env, stdio: ['pipe', 'ignore', 'ignore'] });
  daemon.stdin.end('e2e-keyring-password');
  const owned = () => spawnSync('dbus-send', ['--session', '--print-reply',
    '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner',
    'string:org.freedesktop.secrets'], { encoding: 'utf8' }).stdout?.includes('boolean true');
  await waitFor(owned, { what: 'Secret Service on the session bus' });
  const stop = stopper(daemon);
  return {
    /** Forgets the app's stored sign-in, so the next start begins signed out. */
    clearSession: () => {
      spawnSync('secret-tool', ['clear', 'service', 'Parlivo', 'username', 'saas-session']);
    },
    stop: async () => {
      await stop();
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}
