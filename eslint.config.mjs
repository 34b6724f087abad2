// The one lint configuration of the page (web/), the dev service (devservice/) and the
// whole-program tests (e2e/). The tools are the page's dev dependencies: the dev service builds
// with a TypeScript the lint's parser cannot read, and e2e/ has no dependencies of its own.
// Each package's `npm run lint` checks its own files; tests/tools/lint checks all three at once.
import { createRequire } from 'node:module';

const fromWeb = createRequire(new URL('./web/package.json', import.meta.url));
const js = fromWeb('@eslint/js');
const globals = fromWeb('globals');
const tseslint = fromWeb('typescript-eslint');

// Unused code is an error; a name that starts with `_` is unused on purpose.
const unused = {
  args: 'all',
  argsIgnorePattern: '^_',
  varsIgnorePattern: '^_',
  caughtErrors: 'all',
  caughtErrorsIgnorePattern: '^_',
  destructuredArrayIgnorePattern: '^_',
  ignoreRestSiblings: true,
};

// Mistakes the recommended sets do not catch.
const bugs = {
  eqeqeq: ['error', 'always', { null: 'ignore' }],
  'no-self-compare': 'error',
  'no-template-curly-in-string': 'error',
  'no-unmodified-loop-condition': 'error',
  'no-unreachable-loop': 'error',
  'no-constructor-return': 'error',
  'array-callback-return': 'error',
  'no-useless-assignment': 'error',
};

const typeScriptFiles = ['web/**/*.{ts,tsx}', 'devservice/**/*.ts'];

export default tseslint.config(
  {
    ignores: ['**/node_modules/', '**/dist/', 'build/'],
  },
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
  },
  js.configs.recommended,
  {
    rules: {
      ...bugs,
      'no-unused-vars': ['error', unused],
    },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: { globals: globals.node },
  },
  {
    files: typeScriptFiles,
    extends: [tseslint.configs.recommended],
    languageOptions: {
      parserOptions: {
        projectService: true,
        tsconfigRootDir: import.meta.dirname,
      },
    },
    rules: {
      'no-unused-vars': 'off',
      '@typescript-eslint/no-unused-vars': ['error', unused],
      '@typescript-eslint/no-floating-promises': [
        'error',
        // node:test's test() and describe() return promises that the runner awaits itself.
        { allowForKnownSafeCalls: [{ from: 'package', package: 'node:test', name: ['test', 'describe', 'it'] }] },
      ],
      '@typescript-eslint/no-misused-promises': 'error',
      '@typescript-eslint/await-thenable': 'error',
      '@typescript-eslint/switch-exhaustiveness-check': 'error',
      '@typescript-eslint/no-base-to-string': 'error',
      '@typescript-eslint/restrict-plus-operands': 'error',
    },
  },
  {
    // The dev service's tests read the service's JSON replies as they come.
    files: ['devservice/test/**/*.ts'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
);
