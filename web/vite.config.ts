import { defineConfig } from 'vitest/config';
import { scriptAfterFirstFrame } from './first-paint';

// The service the page talks to unless the stored settings name another one: the environment
// variable VITE_DEFAULT_SERVER_URL at build time if set (./dev sets it to its dev service),
// else the local dev service for development builds and the product's service for release builds.
const DEV_SERVER_URL = 'http://127.0.0.1:8787';
const RELEASE_SERVER_URL = 'https://parlivo.com';

function defaultServerUrl(mode: string): string {
  const configured = process.env.VITE_DEFAULT_SERVER_URL;
  if (configured) return configured;
  return mode === 'development' ? DEV_SERVER_URL : RELEASE_SERVER_URL;
}

export default defineConfig(({ mode }) => ({
  plugins: [scriptAfterFirstFrame()],
  // The host serves the page under its own origin and path, so every asset URL is relative.
  base: './',
  define: {
    __DEFAULT_SERVER_URL__: JSON.stringify(defaultServerUrl(mode)),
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
