import { defineConfig } from 'vitest/config';

// Browser tests: each file builds or serves the page itself and drives Debian's Chromium.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['test/e2e/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
