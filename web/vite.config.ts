import { defineConfig } from 'vitest/config';

// The service the page talks to unless the stored settings name another one. Development builds
// point at the local dev service that `./dev run` starts.
const DEV_SERVER_URL = 'http://127.0.0.1:8787';
const RELEASE_SERVER_URL = 'https://parlivo.com';

export default defineConfig(({ mode }) => ({
  // The host serves the page under its own origin and path, so every asset URL is relative.
  base: './',
  define: {
    __DEFAULT_SERVER_URL__: JSON.stringify(mode === 'development' ? DEV_SERVER_URL : RELEASE_SERVER_URL),
  },
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The host compiles every file of dist into the executable: one script, one style sheet.
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['test/**/*.test.{ts,tsx}'],
    exclude: ['test/e2e/**'],
  },
}));
