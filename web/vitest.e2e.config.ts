import { defineConfig } from 'vitest/config';

// Browser tests: the page is built once, then each file serves it on 127.0.0.1 to Chromium.
export default defineConfig({
  test: {
    environment: 'node',
    globalSetup: ['test/e2e/global-setup.ts'],
    include: ['test/e2e/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
