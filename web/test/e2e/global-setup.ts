import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { APP_DIST, HARNESS_DIST } from './paths';

const configFile = fileURLToPath(new URL('../../vite.config.ts', import.meta.url));

/** Builds the page as a release build, and the view harness, once for all browser tests. */
export async function setup(): Promise<void> {
  // The tests check the release build's own default service address.
  delete process.env.VITE_DEFAULT_SERVER_URL;
  await build({ configFile, mode: 'production', logLevel: 'warn', build: { outDir: APP_DIST } });
  await build({
    configFile,
    mode: 'production',
    logLevel: 'warn',
    root: fileURLToPath(new URL('./harness/', import.meta.url)),
    build: { outDir: HARNESS_DIST, emptyOutDir: true },
  });
}
