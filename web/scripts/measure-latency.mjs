// Runs the overlay latency measurement (test/e2e/measure-latency.ts) through Vite's module
// runner, which loads TypeScript directly. Needs the dev service built (devservice: npm run build).
import { fileURLToPath } from 'node:url';
import { runnerImport } from 'vite';

const script = fileURLToPath(new URL('../test/e2e/measure-latency.ts', import.meta.url));
const { module } = await runnerImport(script, { configFile: false, logLevel: 'warn' });
await module.main();
