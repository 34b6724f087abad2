// Reads the logs of one test run and prints each suite's own summary line, then the totals as
// "tests: N passed, N failed".   node summarize.mjs NAME=LOG...
import fs from 'node:fs';

// eslint-disable-next-line no-control-regex -- the escape character starts a colour code
const strip = (text) => text.replace(/\x1b\[[0-9;]*m/g, '');
let passed = 0;
let failed = 0;
for (const pair of process.argv.slice(2)) {
  const [name, file] = pair.split('=');
  const text = fs.existsSync(file) ? strip(fs.readFileSync(file, 'utf8')) : '';
  let line = 'no summary (the suite did not run to its end)';
  let ctest;
  let nodePass;
  let vitest;
  let skipped;
  if ((skipped = /^# skipped: (.*)$/m.exec(text))) {
    line = `skipped: ${skipped[1]}`;
  } else if ((ctest = /(\d+)% tests passed, (\d+) tests? failed out of (\d+)/.exec(text))) {
    const [, , bad, total] = ctest.map(Number);
    passed += total - bad;
    failed += bad;
    line = ctest[0];
  } else if ((nodePass = /^# pass (\d+)$/m.exec(text))) {
    const bad = Number(/^# fail (\d+)$/m.exec(text)?.[1] ?? 0);
    passed += Number(nodePass[1]);
    failed += bad;
    line = `# pass ${nodePass[1]}, # fail ${bad}`;
  } else if ((vitest = /^\s*Tests\s+(.*)$/m.exec(text))) {
    const good = Number(/(\d+) passed/.exec(vitest[1])?.[1] ?? 0);
    const bad = Number(/(\d+) failed/.exec(vitest[1])?.[1] ?? 0);
    passed += good;
    failed += bad;
    line = `Tests ${vitest[1].trim()}`;
  } else {
    failed += 1;
  }
  console.log(`${name.padEnd(14)} ${line}`);
}
console.log(`tests: ${passed} passed, ${failed} failed`);
