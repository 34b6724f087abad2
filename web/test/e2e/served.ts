import type { BrowserContext } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { launchChromium, serveDir } from './support';

/**
 * Serves `dir` and starts Chromium for the tests of one file (from its first test to its last),
 * and ends both after them. The getters are valid inside the tests and later hooks.
 */
export function servedInChromium(dir: string): { readonly url: string; readonly context: BrowserContext } {
  let server: Awaited<ReturnType<typeof serveDir>> | undefined;
  let browser: Awaited<ReturnType<typeof launchChromium>> | undefined;
  beforeAll(async () => {
    server = await serveDir(dir);
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    get url() {
      if (!server) throw new Error('the page server is not running');
      return server.url;
    },
    get context() {
      if (!browser) throw new Error('Chromium is not running');
      return browser.context;
    },
  };
}
