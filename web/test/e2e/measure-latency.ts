// Measures, over a real WebSocket from the dev service, the time from a finished sentence's
// "result" leaving the service to its line appearing in the overlay page's DOM. Both pages run in
// Chromium on one fake host, which relays `subtitle:update` between them as the host would, while
// a 440 Hz tone streams as capture frames. Run with: npm run measure:latency

import type { Page } from 'playwright-core';
import { setup as buildPages } from './global-setup';
import { liveHost, startDevService, useService } from './live';
import { APP_DIST } from './paths';
import { launchChromium, openWithFakeHost, serveDir, WIDE } from './support';

const SENTENCES = 50;
const PAUSE_MS = 150;
const TARGET_MS = 50;

type Marks = Record<number, number>;

/** Wall-clock time with sub-millisecond resolution, comparable between node and the browser. */
const wallClock = () => performance.timeOrigin + performance.now();

/** Records when each marked message reaches the main page's WebSocket, before the page handles it. */
function recordArrivals(): void {
  const marks: Record<number, number> = {};
  (window as unknown as { __arrivals: Record<number, number> }).__arrivals = marks;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      this.addEventListener('message', (event) => {
        const at = performance.timeOrigin + performance.now();
        const match = typeof event.data === 'string' ? /#(\d+)/.exec(event.data) : null;
        if (match) marks[Number(match[1])] ??= at;
      });
    }
  };
}

/** Records when a line carrying each mark is first added to the overlay page's DOM. */
function recordLines(): void {
  const marks: Record<number, number> = {};
  (window as unknown as { __lines: Record<number, number> }).__lines = marks;
  new MutationObserver((records) => {
    const at = performance.timeOrigin + performance.now();
    for (const record of records) {
      for (const node of record.addedNodes) {
        const match = /#(\d+)/.exec(node.textContent ?? '');
        if (match) marks[Number(match[1])] ??= at;
      }
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

const marks = (page: Page, name: '__arrivals' | '__lines') =>
  page.evaluate((n) => (window as unknown as Record<string, Marks>)[n]!, name);

function stats(values: number[]): string {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
  const median = sorted.length % 2 ? at(0.5) : (sorted[sorted.length / 2 - 1]! + sorted[sorted.length / 2]!) / 2;
  return `median ${median.toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, min ${sorted[0]!.toFixed(1)} ms, max ${sorted.at(-1)!.toFixed(1)} ms`;
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length / 2;
  return sorted.length % 2 ? sorted[Math.floor(mid)]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
};

export async function main(): Promise<void> {
  await buildPages();
  const service = await startDevService();
  const server = await serveDir(APP_DIST);
  const browser = await launchChromium();
  let live: ReturnType<typeof liveHost> | null = null;
  try {
    await useService(browser.context, service.url);
    live = liveHost(service);
    const main = await openWithFakeHost(browser.context, server.url, live.shell, 'main');
    await main.addInitScript(recordArrivals);
    await main.reload();
    await main.setViewportSize(WIDE);
    const overlay = await openWithFakeHost(browser.context, server.url, live.shell, 'overlay');
    await overlay.addInitScript(recordLines);
    await overlay.reload();
    await overlay.setViewportSize({ width: 900, height: 220 });

    await main.locator('.record-button').click();
    await main.locator('.status-pill.listening').waitFor();

    const sentAt: Marks = {};
    const answeredAt: Marks = {};
    for (let k = 1; k <= SENTENCES; k++) {
      const result = { event: 'result', sourceText: `Sentence ${k}.`, targetText: `第${k}句 #${k}`, sentenceEnd: true, sentenceId: `m${k}` };
      sentAt[k] = wallClock();
      // The control call sends the message before it answers, so it leaves between these two readings.
      await service.control('speech/sessions/latest/steps', { steps: [{ send: result }] });
      answeredAt[k] = wallClock();
      await overlay.waitForFunction((n) => (window as unknown as Record<string, Marks>).__lines![n] !== undefined, k);
      await new Promise((resolve) => setTimeout(resolve, PAUSE_MS));
    }

    const arrivals = await marks(main, '__arrivals');
    const lines = await marks(overlay, '__lines');
    const total: number[] = [];
    const toPage: number[] = [];
    const pageToOverlay: number[] = [];
    const control: number[] = [];
    for (let k = 1; k <= SENTENCES; k++) {
      total.push(lines[k]! - sentAt[k]!);
      toPage.push(arrivals[k]! - sentAt[k]!);
      pageToOverlay.push(lines[k]! - arrivals[k]!);
      control.push(answeredAt[k]! - sentAt[k]!);
    }
    const figure = median(total);
    console.log(`sentence-end result leaving the dev service -> its line in the overlay's DOM, ${SENTENCES} sentences`);
    console.log(`  total (upper bound, from the control request that sends it): ${stats(total)}`);
    console.log(`  of which service -> main page WebSocket: ${stats(toPage)}`);
    console.log(`  of which main page -> overlay DOM (session, subtitle:update relay, render): ${stats(pageToOverlay)}`);
    console.log(`  control request round trip: ${stats(control)}`);
    console.log(`MEDIAN ${figure.toFixed(1)} ms (target < ${TARGET_MS} ms): ${figure < TARGET_MS ? 'met' : 'NOT met'}`);

    await main.locator('.record-button').click();
    await main.locator('.status-pill').waitFor({ state: 'detached' });
  } finally {
    live?.stopFeed();
    await browser.close();
    await server.close();
    await service.close();
  }
}
