// ESLint's report for tests/tools/lint: one line a problem, then "eslint: N files, N problems".
import path from 'node:path';

export default function format(results) {
  const lines = [];
  let problems = 0;
  for (const result of results) {
    const file = path.relative(process.cwd(), result.filePath);
    for (const message of result.messages) {
      problems += 1;
      lines.push(`${file}:${message.line}:${message.column}: ${message.message} [${message.ruleId ?? 'eslint'}]`);
    }
  }
  lines.push(`eslint: ${results.length} files, ${problems} problems`);
  return `${lines.join('\n')}\n`;
}
