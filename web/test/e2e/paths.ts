import { fileURLToPath } from 'node:url';

const output = (path: string) => fileURLToPath(new URL(`../../test-output/${path}`, import.meta.url));

export const APP_DIST = output('e2e-build/app');
export const HARNESS_DIST = output('e2e-build/harness');
export const SCREENSHOTS = output('screenshots');
