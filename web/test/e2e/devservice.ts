import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const PACKAGE = fileURLToPath(new URL('../../../devservice/', import.meta.url));

export interface DevService {
  /** Base URL, http://127.0.0.1:PORT */
  url: string;
  /** A call of the dev service's control interface; refusals throw. */
  control(method: 'GET' | 'POST', path: string, body?: unknown): Promise<unknown>;
  stop(): Promise<void>;
}

/** Starts the built dev service on a free port of 127.0.0.1 with its control interface. */
export async function startDevService(args: string[] = []): Promise<DevService> {
  if (!existsSync(`${PACKAGE}dist/devservice/src/main.js`)) {
    throw new Error(`the dev service is not built: run "npm ci && npm run build" in ${PACKAGE}`);
  }
  const child = spawn(process.execPath, [PACKAGE, '--port', '0', '--control', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (chunk: string) => (stderr += chunk));
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const lines = createInterface({ input: child.stdout });

  const first = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`dev service did not start: ${stderr}`)), 15_000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    void exited.then(() => {
      clearTimeout(timer);
      reject(new Error(`dev service exited at start: ${stderr}`));
    });
  });
  // Later lines are its request log; they are read and dropped so the pipe never fills.
  lines.on('line', () => undefined);

  const match = /^devservice listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
  if (!match) {
    child.kill();
    throw new Error(`unexpected first line of the dev service: ${first}`);
  }
  const url = match[1]!;
  return {
    url,
    async control(method, path, body) {
      const reply = await fetch(`${url}/control${path}`, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? null : JSON.stringify(body),
      });
      const value = (await reply.json()) as unknown;
      if (!reply.ok) throw new Error(`control ${method} ${path}: ${JSON.stringify(value)}`);
      return value;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}
