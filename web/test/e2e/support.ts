import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import type { FakeShell } from '../../src/bridge/fake';
import { SCREENSHOTS } from './paths';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

/** Serves a built page folder on 127.0.0.1 at an ephemeral port. */
export async function serveDir(dir: string): Promise<{ url: string; close(): Promise<void> }> {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = normalize(join(dir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dir + sep)) {
      res.writeHead(403).end();
      return;
    }
    readFile(file).then(
      (body) => res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body),
      () => res.writeHead(404).end(),
    );
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

export const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Debian's Chromium, headless, with a fresh profile that is removed on close. */
export async function launchChromium(): Promise<{ context: BrowserContext; close(): Promise<void> }> {
  const profile = await mkdtemp(join(tmpdir(), 'parlivo-web-e2e-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 960, height: 680 },
    locale: 'en-US',
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the page as the host would show it in the window `label`, with the fake host on the
 * other end of the message channel: the page posts through `window.webkit.messageHandlers`, and
 * answers and events come back through `window.__parlivoBridge.receive`.
 */
export async function openWithFakeHost(
  context: BrowserContext,
  url: string,
  shell: FakeShell,
  label: string,
): Promise<Page> {
  const page = await context.newPage();
  const post = shell.connectWire(label, (message) => {
    page
      .evaluate((m) => (window as unknown as { __parlivoBridge: { receive(m: unknown): void } }).__parlivoBridge.receive(m), message)
      .catch(() => undefined);
  });
  await page.exposeBinding('__fakeHostPost', (_source, text: string) => post(text));
  await page.addInitScript((windowLabel) => {
    const w = window as unknown as Record<string, unknown>;
    w.__PARLIVO__ = { label: windowLabel };
    w.webkit = {
      messageHandlers: {
        parlivo: { postMessage: (text: string) => (w.__fakeHostPost as (t: string) => void)(text) },
      },
    };
  }, label);
  await page.goto(url);
  return page;
}

export const WIDE = { width: 960, height: 680 };
export const NARROW = { width: 700, height: 680 };

/** Writes one screenshot per window size under test-output/screenshots. */
export async function screenshots(page: Page, name: string): Promise<void> {
  await mkdir(SCREENSHOTS, { recursive: true });
  const size = page.viewportSize() ?? WIDE;
  for (const viewport of [WIDE, NARROW]) {
    await page.setViewportSize(viewport);
    await page.screenshot({ path: join(SCREENSHOTS, `${name}-${viewport.width}.png`) });
  }
  await page.setViewportSize(size);
}
