import { spawn, type ChildProcess } from "node:child_process";
import { resolve } from "node:path";
import { createInterface } from "node:readline";
import { WebSocket } from "ws";

export const PACKAGE_DIR = resolve(__dirname, "..", "..", "..");

export interface RunningService {
  url: string;
  /** Every stdout line so far. */
  lines: string[];
  stderr(): string;
  /** Resolves with the first line (present or future) that matches. */
  waitForLine(pattern: RegExp, timeoutMs?: number): Promise<string>;
  stop(signal?: NodeJS.Signals): Promise<number | null>;
  process: ChildProcess;
}

/** Starts `node devservice --port 0 ...args` and waits for its address line. */
export function startService(args: string[] = []): Promise<RunningService> {
  const child = spawn(process.execPath, [PACKAGE_DIR, "--port", "0", ...args], { stdio: ["ignore", "pipe", "pipe"] });
  const lines: string[] = [];
  let stderr = "";
  const watchers = new Set<(line: string) => void>();
  child.stderr!.setEncoding("utf8").on("data", (chunk: string) => (stderr += chunk));
  createInterface({ input: child.stdout! }).on("line", (line) => {
    lines.push(line);
    for (const watcher of [...watchers]) watcher(line);
  });
  const exited = new Promise<number | null>((done) => child.once("exit", (code) => done(code)));

  const waitForLine = (pattern: RegExp, timeoutMs = 5000): Promise<string> => new Promise((done, fail) => {
    const seen = lines.find((line) => pattern.test(line));
    if (seen !== undefined) return done(seen);
    const timer = setTimeout(() => {
      watchers.delete(watcher);
      fail(new Error(`no line matching ${pattern} within ${timeoutMs} ms; stderr: ${stderr}`));
    }, timeoutMs);
    const watcher = (line: string): void => {
      if (!pattern.test(line)) return;
      clearTimeout(timer);
      watchers.delete(watcher);
      done(line);
    };
    watchers.add(watcher);
  });

  return new Promise((done, fail) => {
    void exited.then((code) => fail(new Error(`devservice exited with ${code} before listening: ${stderr}`)));
    waitForLine(/./, 10000).then((first) => {
      const match = /^devservice listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
      if (match === null) return fail(new Error(`unexpected first line: ${first}`));
      done({
        url: match[1]!,
        lines,
        stderr: () => stderr,
        waitForLine,
        process: child,
        stop: (signal = "SIGTERM") => {
          if (child.exitCode === null) child.kill(signal);
          return exited;
        },
      });
    }, fail);
  });
}

/** Runs the CLI to its end (for flags that make it exit). */
export function runService(args: string[]): Promise<{ code: number | null; stdout: string; stderr: string }> {
  const child = spawn(process.execPath, [PACKAGE_DIR, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout!.setEncoding("utf8").on("data", (chunk: string) => (stdout += chunk));
  child.stderr!.setEncoding("utf8").on("data", (chunk: string) => (stderr += chunk));
  return new Promise((done) => child.once("close", (code) => done({ code, stdout, stderr })));
}

export interface Reply {
  status: number;
  headers: Headers;
  body: any;
  text: string;
}

export interface RequestOptions {
  token?: string;
  body?: unknown;
  /** Sent as it is, instead of `body` as JSON. */
  raw?: string | Buffer;
  headers?: Record<string, string>;
}

export async function request(base: string, method: string, path: string, options: RequestOptions = {}): Promise<Reply> {
  const headers: Record<string, string> = { ...options.headers };
  if (options.token !== undefined) headers["Authorization"] = `Bearer ${options.token}`;
  let body: string | Buffer | undefined = options.raw;
  if (options.body !== undefined) {
    body = JSON.stringify(options.body);
    headers["Content-Type"] = "application/json";
  }
  const response = await fetch(base + path, { method, headers, body });
  const text = await response.text();
  let parsed: unknown = undefined;
  try {
    parsed = JSON.parse(text);
  } catch {
    // Not JSON (the payment page): the test reads `text`.
  }
  return { status: response.status, headers: response.headers, body: parsed, text };
}

let accountCounter = 0;

export async function register(base: string, email = `user${++accountCounter}-${process.pid}@example.test`, password = "correct horse") {
  const reply = await request(base, "POST", "/api/desktop/auth/register", { body: { email, password } });
  if (reply.status !== 200) throw new Error(`register failed: ${reply.status} ${reply.text}`);
  return { email, password, token: reply.body.token as string, user: reply.body.user as { id: string; email: string; speechMinutes: number } };
}

export async function ticket(base: string, token: string, sourceLanguage = "en", targetLanguage = "zh"): Promise<string> {
  const reply = await request(base, "POST", "/api/desktop/speech/session", { token, body: { sourceLanguage, targetLanguage } });
  if (reply.status !== 200) throw new Error(`ticket failed: ${reply.status} ${reply.text}`);
  return reply.body.ticket;
}

/** The service's messages, parsed; `raw` for text that is not JSON and for binary messages. */
export interface ServiceMessage {
  event?: string;
  message?: string;
  sourceText?: string;
  targetText?: string;
  sentenceEnd?: boolean;
  sentenceId?: unknown;
  raw?: string | Buffer;
  [key: string]: unknown;
}

export class SpeechClient {
  readonly messages: ServiceMessage[] = [];
  readonly closed: Promise<{ code: number; reason: string }>;
  private readonly waiters = new Set<() => void>();
  private closeInfo: { code: number; reason: string } | null = null;

  constructor(readonly ws: WebSocket) {
    ws.on("message", (data, isBinary) => {
      const buffer = data as Buffer;
      if (isBinary) {
        this.messages.push({ raw: Buffer.from(buffer) });
      } else {
        const text = buffer.toString("utf8");
        try {
          this.messages.push(JSON.parse(text));
        } catch {
          this.messages.push({ raw: text });
        }
      }
      this.wake();
    });
    this.closed = new Promise((done) => ws.once("close", (code, reason) => {
      this.closeInfo = { code, reason: reason.toString() };
      this.wake();
      done(this.closeInfo);
    }));
  }

  static open(base: string, ticketText: string | null, headers: Record<string, string> = {}): Promise<SpeechClient> {
    const query = ticketText === null ? "" : `?ticket=${encodeURIComponent(ticketText)}`;
    const ws = new WebSocket(`${base.replace(/^http/, "ws")}/ws/speech-translate${query}`, { headers });
    const client = new SpeechClient(ws);
    return new Promise((done, fail) => {
      ws.once("open", () => done(client));
      ws.once("error", fail);
    });
  }

  private wake(): void {
    for (const waiter of [...this.waiters]) waiter();
  }

  /** Waits until the messages received so far satisfy `condition` (or fails after the time-out). */
  waitFor(condition: (messages: ServiceMessage[]) => boolean, timeoutMs = 5000): Promise<ServiceMessage[]> {
    return new Promise((done, fail) => {
      const check = (): void => {
        if (condition(this.messages)) {
          clearTimeout(timer);
          this.waiters.delete(check);
          done(this.messages);
        }
      };
      const timer = setTimeout(() => {
        this.waiters.delete(check);
        fail(new Error(`condition not met within ${timeoutMs} ms; messages: ${JSON.stringify(this.messages)}`));
      }, timeoutMs);
      this.waiters.add(check);
      check();
    });
  }

  waitForEvent(event: string, timeoutMs?: number): Promise<ServiceMessage> {
    return this.waitFor((list) => list.some((m) => m.event === event), timeoutMs)
      .then((list) => list.find((m) => m.event === event)!);
  }

  /** Sends frames, letting the socket drain now and then so large streams do not pile up. */
  async sendFrames(frames: Buffer[]): Promise<void> {
    for (const frame of frames) {
      await new Promise<void>((done, fail) => this.ws.send(frame, { binary: true }, (error) => (error ? fail(error) : done())));
    }
  }

  end(): void {
    this.ws.send(JSON.stringify({ type: "end" }));
  }

  close(): Promise<{ code: number; reason: string }> {
    if (this.closeInfo === null) this.ws.close();
    return this.closed;
  }
}

export const FRAME_SAMPLES = 960;

/** `count` frames of a sine tone at 16 kHz, continuing in phase across frames. */
export function toneFrames(frequencyHz: number, count: number, amplitude = 8000): Buffer[] {
  const frames: Buffer[] = [];
  for (let f = 0; f < count; f++) {
    const frame = Buffer.alloc(FRAME_SAMPLES * 2);
    for (let i = 0; i < FRAME_SAMPLES; i++) {
      const n = f * FRAME_SAMPLES + i;
      frame.writeInt16LE(Math.round(amplitude * Math.sin((2 * Math.PI * frequencyHz * n) / 16000)), i * 2);
    }
    frames.push(frame);
  }
  return frames;
}

export function silenceFrames(count: number): Buffer[] {
  return Array.from({ length: count }, () => Buffer.alloc(FRAME_SAMPLES * 2));
}

export function sleep(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

/** Polls `read` until `accept` holds for its value. */
export async function eventually<T>(read: () => Promise<T>, accept: (value: T) => boolean, timeoutMs = 5000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (accept(value)) return value;
    if (Date.now() > deadline) throw new Error(`condition not met within ${timeoutMs} ms; last value: ${JSON.stringify(value)}`);
    await sleep(25);
  }
}
