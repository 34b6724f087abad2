// Reads the logs of one test run and prints, for each suite, how long it took and its runner's own
// summary line, then the totals as "tests: N passed, N failed".
//   node summarize.mjs LOG_DIR NAME...
// LOG_DIR/NAME.log is the suite's output; LOG_DIR/NAME.result holds "STATUS START END" (exit
// status, then start and end in seconds since the epoch), or is missing when the suite never ended.
import fs from 'node:fs';
import path from 'node:path';

// eslint-disable-next-line no-control-regex -- the escape character starts a colour code
const strip = (text) => text.replace(/\x1b\[[0-9;]*m/g, '');
const read = (file) => (fs.existsSync(file) ? strip(fs.readFileSync(file, 'utf8')) : '');

/** The runner's own summary line and its counts, or null when the log has none. */
function runnerSummary(text) {
  let match;
  if ((match = /(\d+)% tests passed, (\d+) tests? failed out of (\d+)/.exec(text))) {
    const [, , bad, total] = match.map(Number);
    return { line: match[0], passed: total - bad, failed: bad };
  }
  if ((match = /^# pass (\d+)$/m.exec(text))) {
    const bad = Number(/^# fail (\d+)$/m.exec(text)?.[1] ?? 0);
    return { line: `# pass ${match[1]}, # fail ${bad}`, passed: Number(match[1]), failed: bad };
  }
  if ((match = /^\s*Tests\s+(.*)$/m.exec(text))) {
    const good = Number(/(\d+) passed/.exec(match[1])?.[1] ?? 0);
    const bad = Number(/(\d+) failed/.exec(match[1])?.[1] ?? 0);
    return { line: `Tests ${match[1].trim()}`, passed: good, failed: bad };
  }
  // The linters' own lines ("eslint: …", "clang-tidy: N files, N findings"); no tests to count.
  const linters = text.match(/^(eslint|clang-tidy): .*$/gm);
  if (linters) return { line: linters.join('; '), passed: 0, failed: 0 };
  return null;
}

/** One suite's line and counts from its log and its result. */
function suiteSummary(text, result) {
  const skipped = /^# skipped: (.*)$/m.exec(text);
  if (skipped) return { time: '-', line: `skipped: ${skipped[1]}`, passed: 0, failed: 0 };
  const [status, start, end] = result.trim().split(/\s+/).map(Number);
  const ended = result.trim() !== '' && Number.isFinite(status);
  const time = ended ? `${Math.round(end - start)} s` : '-';
  const own = runnerSummary(text);
  if (own) {
    // A runner that counted no failure but ended badly (a crash after its report) still fails.
    const extra = ended && status !== 0 && own.failed === 0 ? 1 : 0;
    const line = extra ? `${own.line} (exit status ${status})` : own.line;
    return { time, line, passed: own.passed, failed: own.failed + extra };
  }
  if (!ended) return { time, line: 'no summary (the suite did not run to its end)', passed: 0, failed: 1 };
  if (status === 0) return { time, line: 'passed (exit status 0)', passed: 0, failed: 0 };
  return { time, line: `failed with exit status ${status}`, passed: 0, failed: 1 };
}

const [dir, ...names] = process.argv.slice(2);
let passed = 0;
let failed = 0;
for (const name of names) {
  const base = path.join(dir, name);
  const suite = suiteSummary(read(`${base}.log`), read(`${base}.result`));
  passed += suite.passed;
  failed += suite.failed;
  console.log(`${name.padEnd(14)} ${suite.time.padStart(6)}  ${suite.line}`);
}
console.log(`tests: ${passed} passed, ${failed} failed`);
