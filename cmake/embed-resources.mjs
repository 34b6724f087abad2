// Generates a C++ source holding files as byte arrays.
//   node embed-resources.mjs page <dist-folder> <out.cpp> [br|identity]
//                                                           the page's build output, Brotli-compressed
//                                                           (br, the default) or as it is (identity),
//                                                           as the table behind page_resources()
//   node embed-resources.mjs raw <out.cpp> NAME=FILE...     plain bytes, one function per file
// The output is rewritten only when its text changes, so builds stay incremental.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

function bytesLiteral(buffer) {
  const lines = [];
  for (let i = 0; i < buffer.length; i += 24) {
    lines.push('    ' + Array.from(buffer.subarray(i, i + 24), (b) => `${b}`).join(',') + ',');
  }
  return lines.join('\n');
}

function cppString(text) {
  return JSON.stringify(text);
}

function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && !entry.name.startsWith('.')) out.push(full);
    }
  };
  walk(root);
  return out;
}

function writeIfChanged(file, text) {
  if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

function page(dist, outFile, encoding = 'br') {
  if (encoding !== 'br' && encoding !== 'identity') {
    console.error(`embed-resources: unknown encoding ${encoding}`);
    process.exit(2);
  }
  if (!fs.existsSync(path.join(dist, 'index.html'))) {
    console.error(`embed-resources: ${dist}/index.html is missing; build the page first (npm run build in web/)`);
    process.exit(1);
  }
  const files = listFiles(dist);
  let arrays = '';
  let table = '';
  files.forEach((file, index) => {
    const data = fs.readFileSync(file);
    const stored =
      encoding === 'identity'
        ? data
        : zlib.brotliCompressSync(data, {
            params: {
              [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
              [zlib.constants.BROTLI_PARAM_SIZE_HINT]: data.length,
            },
          });
    const urlPath = '/' + path.relative(dist, file).split(path.sep).join('/');
    const type = contentTypes[path.extname(file).toLowerCase()] ?? 'application/octet-stream';
    const encodingName = encoding === 'identity' ? 'Encoding::identity' : 'Encoding::brotli';
    arrays += `const std::uint8_t k_file_${index}[] = {\n${bytesLiteral(stored)}\n};\n`;
    table += `    {${cppString(urlPath)}, ${cppString(type)}, ${encodingName}, k_file_${index}, ${data.length}},\n`;
  });
  writeIfChanged(
    outFile,
    `// Generated from the page's build output. Do not edit.\n#include "shell/resources.hpp"\n\n` +
      `namespace parlivo::shell {\nnamespace {\n${arrays}\nconst Resource k_resources[] = {\n${table}};\n}  // namespace\n\n` +
      `std::span<const Resource> page_resources() { return k_resources; }\n\n}  // namespace parlivo::shell\n`,
  );
}

function raw(outFile, pairs) {
  let text = '// Generated. Do not edit.\n#include <cstdint>\n#include <span>\n\nnamespace parlivo::embedded {\n';
  for (const pair of pairs) {
    const [name, file] = pair.split('=');
    const data = fs.readFileSync(file);
    text += `namespace {\nconst std::uint8_t k_${name}[] = {\n${bytesLiteral(data)}\n};\n}  // namespace\n`;
    text += `std::span<const std::uint8_t> ${name}() { return k_${name}; }\n`;
  }
  writeIfChanged(outFile, text + '}  // namespace parlivo::embedded\n');
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === 'page') page(rest[0], rest[1], rest[2]);
else if (mode === 'raw') raw(rest[0], rest.slice(1));
else {
  console.error('usage: embed-resources.mjs page DIST OUT [br|identity] | raw OUT NAME=FILE...');
  process.exit(2);
}
