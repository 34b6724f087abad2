// Checks the Windows executable's headers and resources:
//   node check-pe.mjs Parlivo.exe
// x86-64 machine, GUI subsystem, the version strings, the icon group (16, 32, 128 and 256 px,
// 32-bit images) and the manifest (common controls 6, per-monitor DPI awareness).
import fs from 'node:fs';

const RT_ICON = 3;
const RT_GROUP_ICON = 14;
const RT_VERSION = 16;
const RT_MANIFEST = 24;

export function readPe(buffer) {
  const u16 = (o) => buffer.readUInt16LE(o);
  const u32 = (o) => buffer.readUInt32LE(o);
  if (buffer.toString('latin1', 0, 2) !== 'MZ') throw new Error('not an MZ executable');
  const pe = u32(0x3c);
  if (buffer.toString('latin1', pe, pe + 4) !== 'PE\0\0') throw new Error('no PE signature');
  const coff = pe + 4;
  const machine = u16(coff);
  const sectionCount = u16(coff + 2);
  const optionalSize = u16(coff + 16);
  const optional = coff + 20;
  const magic = u16(optional);
  if (magic !== 0x20b) throw new Error(`not a PE32+ image (magic 0x${magic.toString(16)})`);
  const subsystem = u16(optional + 68);
  const directories = optional + 112;
  const resourceRva = u32(directories + 2 * 8);

  const sections = [];
  for (let i = 0; i < sectionCount; i++) {
    const s = optional + optionalSize + i * 40;
    sections.push({ va: u32(s + 12), size: Math.max(u32(s + 8), u32(s + 16)), raw: u32(s + 20) });
  }
  const offsetOf = (rva) => {
    const section = sections.find((s) => rva >= s.va && rva < s.va + s.size);
    if (!section) throw new Error(`RVA 0x${rva.toString(16)} is in no section`);
    return rva - section.va + section.raw;
  };

  // Resource tree: type / name / language, leaves holding the data.
  const resources = [];
  if (resourceRva) {
    const base = offsetOf(resourceRva);
    const entries = (dir) => {
      const count = u16(base + dir + 12) + u16(base + dir + 14);
      return Array.from({ length: count }, (_, i) => {
        const e = base + dir + 16 + i * 8;
        return { id: u32(e), target: u32(e + 4) };
      });
    };
    for (const type of entries(0)) {
      for (const name of entries(type.target & 0x7fffffff)) {
        for (const lang of entries(name.target & 0x7fffffff)) {
          const leaf = base + lang.target;
          const data = offsetOf(u32(leaf));
          resources.push({
            type: type.id,
            id: name.id,
            lang: lang.id,
            data: buffer.subarray(data, data + u32(leaf + 4)),
          });
        }
      }
    }
  }
  return { machine, subsystem, resources };
}

export function iconGroup(data) {
  const count = data.readUInt16LE(4);
  return Array.from({ length: count }, (_, i) => {
    const e = 6 + i * 14;
    return { size: data[e] || 256, height: data[e + 1] || 256, bits: data.readUInt16LE(e + 6), id: data.readUInt16LE(e + 12) };
  });
}

// VS_VERSIONINFO: nested blocks of (length, value length, type, key, value, children).
export function versionInfo(data) {
  const strings = {};
  let fixed = null;
  const align = (o) => (o + 3) & ~3;
  const walk = (start, depth) => {
    const length = data.readUInt16LE(start);
    const valueLength = data.readUInt16LE(start + 2);
    const isText = data.readUInt16LE(start + 4) === 1;
    let o = start + 6;
    let key = '';
    for (let c; (c = data.readUInt16LE(o)) !== 0; o += 2) key += String.fromCharCode(c);
    o = align(o + 2);
    const valueBytes = isText ? valueLength * 2 : valueLength;
    if (depth === 0 && valueLength) {
      const signature = data.readUInt32LE(o);
      if (signature === 0xfeef04bd) {
        const word = (v) => [v >>> 16, v & 0xffff];
        fixed = {
          file: [...word(data.readUInt32LE(o + 8)), ...word(data.readUInt32LE(o + 12))].join('.'),
          product: [...word(data.readUInt32LE(o + 16)), ...word(data.readUInt32LE(o + 20))].join('.'),
        };
      }
    }
    if (depth === 3 && isText) {
      strings[key] = data.toString('utf16le', o, o + valueBytes).replace(/\0+$/, '');
    }
    let child = align(o + valueBytes);
    while (child < start + length) {
      const childLength = data.readUInt16LE(child);
      if (childLength === 0) break;
      walk(child, depth + 1);
      child = align(child + childLength);
    }
  };
  walk(0, 0);
  return { strings, fixed };
}

function main() {
  const file = process.argv[2];
  if (!file) {
    console.error('usage: node check-pe.mjs FILE.exe');
    process.exit(2);
  }
  const { machine, subsystem, resources } = readPe(fs.readFileSync(file));
  const find = (type, id) => resources.find((r) => r.type === type && (id === undefined || r.id === id));

  const group = find(RT_GROUP_ICON);
  const icons = group ? iconGroup(group.data) : [];
  const version = find(RT_VERSION) ? versionInfo(find(RT_VERSION).data) : { strings: {}, fixed: null };
  const manifest = find(RT_MANIFEST, 1)?.data.toString('utf8') ?? '';

  const checks = [
    ['machine is x86-64', machine === 0x8664, `0x${machine.toString(16)}`],
    ['GUI subsystem (no console)', subsystem === 2, subsystem],
    ['CompanyName', version.strings.CompanyName === 'parlivo', version.strings.CompanyName],
    ['FileDescription', version.strings.FileDescription === 'Parlivo', version.strings.FileDescription],
    ['ProductName', version.strings.ProductName === 'Parlivo', version.strings.ProductName],
    ['FileVersion', version.strings.FileVersion === '1.0.0', version.strings.FileVersion],
    ['ProductVersion', version.strings.ProductVersion === '1.0.0', version.strings.ProductVersion],
    ['fixed file version', version.fixed?.file === '1.0.0.0', version.fixed?.file],
    [
      'icon group sizes 16, 32, 128, 256',
      JSON.stringify(icons.map((i) => i.size).sort((a, b) => a - b)) === '[16,32,128,256]',
      icons.map((i) => i.size).join(','),
    ],
    ['icons square and 32-bit', icons.length > 0 && icons.every((i) => i.size === i.height && i.bits === 32), JSON.stringify(icons)],
    ['every icon of the group present', icons.length > 0 && icons.every((i) => find(RT_ICON, i.id)), icons.map((i) => i.id).join(',')],
    ['manifest asks for common controls 6', /Microsoft\.Windows\.Common-Controls"[^>]*version="6\.0\.0\.0"/.test(manifest), ''],
    ['manifest: per-monitor DPI aware', /<dpiAwareness[^>]*>\s*PerMonitorV2/.test(manifest), ''],
  ];
  let failed = 0;
  for (const [name, ok, seen] of checks) {
    if (!ok) failed++;
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ` (found: ${seen})`}`);
  }
  console.log(`${checks.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

if (import.meta.url === `file://${process.argv[1]}`) main();
