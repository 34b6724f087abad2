// The pieces of a live run in the browser: the dev service in scripted mode on an ephemeral
// port, and a fake host that does what the real one does for the session (tickets from the
// service, capture frames as events), so the page talks to the service over a real WebSocket.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import type { BrowserContext } from 'playwright-core';
import { FakeShell } from '../../src/bridge/fake';
import type { User } from '../../src/bridge';

const DEVSERVICE = fileURLToPath(new URL('../../../devservice', import.meta.url));
const DEVSERVICE_MAIN = `${DEVSERVICE}/dist/devservice/src/main.js`;

const ACCOUNT = { email: 'live@parlivo.dev', password: 'live-password' };

export interface DevService {
  url: string;
  /** Calls the control interface; refusals throw with the service's text. */
  control<T = unknown>(path: string, body?: unknown, method?: string): Promise<T>;
  close(): Promise<void>;
}

/** Starts `node devservice --port 0 --scripted` and reads its address from the first line. */
export async function startDevService(): Promise<DevService> {
  if (!existsSync(DEVSERVICE_MAIN)) {
    throw new Error(`the dev service is not built: run "npm run build" in ${DEVSERVICE}`);
  }
  const child: ChildProcess = spawn(
    process.execPath,
    [DEVSERVICE, '--port', '0', '--scripted', '--demo-account', `${ACCOUNT.email}:${ACCOUNT.password}`],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  let stderr = '';
  child.stderr!.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
  const lines = createInterface({ input: child.stdout! });
  const first = await new Promise<string>((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`dev service ended (${code}): ${stderr}`)));
  });
  // Later lines are its request log; they are read so the pipe never fills.
  lines.on('line', () => undefined);
  const match = /^devservice listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
  if (!match) {
    child.kill('SIGTERM');
    throw new Error(`unexpected first line from the dev service: ${first}`);
  }
  const url = match[1]!;
  return {
    url,
    async control(path, body, method) {
      const response = await fetch(`${url}/control/${path}`, {
        method: method ?? (body === undefined ? 'GET' : 'POST'),
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const value = (await response.json()) as { error?: string };
      if (!response.ok) throw new Error(`control ${path}: ${value.error}`);
      return value as never;
    },
    async close() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/** Samples per frame: 60 ms at 16 kHz, two bytes each. */
const FRAME_SAMPLES = 960;
const FRAME_MS = 60;

/** Successive 1920-byte frames of a steady sine tone, as the capture's event carries them. */
function toneFrames(hz: number, amplitude = 10000): () => number[] {
  let n = 0;
  return () => {
    const bytes = new Array<number>(FRAME_SAMPLES * 2);
    for (let i = 0; i < FRAME_SAMPLES; i++, n++) {
      const sample = Math.round(amplitude * Math.sin((2 * Math.PI * hz * n) / 16000));
      bytes[2 * i] = sample & 0xff;
      bytes[2 * i + 1] = (sample >> 8) & 0xff;
    }
    return bytes;
  };
}

export interface LiveHost {
  shell: FakeShell;
  /** Frames emitted as `audio-frame` since the last capture start. */
  framesEmitted(): number;
  captureRunning(): boolean;
  /** Ends the frame feed, if one runs. */
  stopFeed(): void;
}

/**
 * A fake host for a signed-in user: tickets come from the dev service with the account's own
 * token, and a started capture emits a 440 Hz tone every 60 ms until it is stopped.
 */
export function liveHost(service: DevService, user: User = { email: ACCOUNT.email, speechMinutes: 600 }): LiveHost {
  const shell = new FakeShell();
  let token: Promise<string> | null = null;
  let feed: ReturnType<typeof setInterval> | null = null;
  let emitted = 0;

  const call = async (path: string, body: unknown, bearer?: string) => {
    const response = await fetch(service.url + path, {
      method: 'POST',
      headers: { 'content-type': 'application/json', ...(bearer ? { authorization: `Bearer ${bearer}` } : {}) },
      body: JSON.stringify(body),
    });
    const value = (await response.json()) as Record<string, unknown>;
    if (!response.ok) throw typeof value.error === 'string' ? value.error : '后台请求失败';
    return value;
  };

  const stopFeed = () => {
    if (feed) clearInterval(feed);
    feed = null;
  };

  shell.handle('desktop_session', () => ({ user }));
  shell.handle('desktop_speech_session', async ({ request }) => {
    token ??= call('/api/desktop/auth/login', ACCOUNT).then((reply) => String(reply.token));
    const reply = await call(
      '/api/desktop/speech/session',
      { sourceLanguage: request.sourceLanguage, targetLanguage: request.targetLanguage },
      await token,
    );
    return reply as { ticket: string };
  });
  shell.handle('start_system_audio', () => {
    if (feed) throw '系统声音采集已经在运行';
    emitted = 0;
    const next = toneFrames(440);
    feed = setInterval(() => {
      emitted += 1;
      shell.hostEmit('audio-frame', next());
    }, FRAME_MS);
    return null;
  });
  shell.handle('stop_system_audio', () => {
    stopFeed();
    return null;
  });

  return { shell, framesEmitted: () => emitted, captureRunning: () => feed !== null, stopFeed };
}

/** Makes pages of this browser context use this service: the stored settings name it. */
export async function useService(context: BrowserContext, serverUrl: string): Promise<void> {
  await context.addInitScript((value) => {
    localStorage.setItem('parlivo-desktop-settings-v2', value);
  }, JSON.stringify({ sourceLanguage: 'en', targetLanguage: 'zh', serverUrl }));
}
