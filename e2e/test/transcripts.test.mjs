// Transcripts across a restart: a run with speech is kept on disk, the next start shows its
// sentences again, and the run is exported as SubRip through the real save dialog.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { freshProfile, waitFor } from '../lib/harness.mjs';
import { clickButton, fill } from '../lib/page.mjs';
import { findWindow, mainTitle, mapState, overlayTitle, signIn, speechFile, startWorld, x11Env } from '../lib/world.mjs';

let world;
let speech;
before(async () => {
  world = await startWorld();
  speech = await speechFile('Good morning everyone. The meeting starts now. Please take your seats.');
});
after(async () => {
  await world?.stop();
});

/** The JSON Lines files: header first, then one object per sentence. */
function readTranscripts(dataHome) {
  const folder = path.join(dataHome, 'com.parlivo.desktop', 'transcripts');
  return fs.readdirSync(folder).filter((name) => name.endsWith('.jsonl')).map((name) => {
    const lines = fs.readFileSync(path.join(folder, name), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    return { name, header: lines[0], sentences: lines.slice(1) };
  });
}

/** A SubRip reader of our own: blocks of number, "start --> end" and text lines. */
function parseSrt(text) {
  const ms = (stamp) => {
    const m = /^(\d{2,}):(\d{2}):(\d{2}),(\d{3})$/.exec(stamp);
    assert.ok(m, `timestamp ${stamp}`);
    return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4]);
  };
  return text.split(/\n{2,}/).filter((block) => block.trim() !== '').map((block, i) => {
    const [number, timing, ...lines] = block.split('\n');
    assert.equal(number, String(i + 1));
    const [start, end] = timing.split(' --> ');
    assert.ok(lines.length > 0 && lines.every((line) => line !== '' && !line.includes('-->')), block);
    return { start: ms(start), end: ms(end), lines };
  });
}

test('a run is kept, comes back after a restart and exports as SubRip through the save dialog', async () => {
  const dataHome = freshProfile();
  let app = await world.launch({ dataHome });
  try {
    await signIn(app);
    await clickButton(app, 'main', '开始识别');
    await waitFor(async () => (await app.text('main', '.status-pill')) === '正在识别电脑声音', { what: 'listening' });
    await world.pulse.play(speech);
    await waitFor(async () => (await app.exec('main', 'return document.querySelectorAll(".caption-row:not(.partial-caption)").length;')) >= 2,
      { timeout: 30000, what: 'two finished sentences' });
    await app.exec('overlay', 'document.querySelector(".overlay-actions .stop").click();');
    await waitFor(async () => (await mapState(mainTitle)) === 'IsViewable' && (await mapState(overlayTitle)) !== 'IsViewable',
      { timeout: 20000, what: 'main window back' });
  } finally {
    await app.quit();
  }

  const [kept, ...others] = readTranscripts(dataHome);
  assert.equal(others.length, 0);
  assert.equal(kept.header.kind, 'parlivo-transcript');
  assert.equal(kept.header.service, world.service.url);
  assert.ok(kept.sentences.length >= 2);
  const ats = kept.sentences.map((s) => s.at);
  assert.deepEqual([...ats].sort((a, b) => a - b), ats);

  app = await world.launch({ dataHome });
  try {
    await waitFor(() => app.text('main', '.account-chip'), { what: 'the sign-in restored' });
    const restored = await waitFor(async () => {
      const rows = await app.exec('main', 'return [...document.querySelectorAll(".caption-row .caption-translation")].map((p) => p.textContent);');
      return rows.length > 0 ? rows : null;
    }, { what: 'history after the restart' });
    assert.deepEqual(restored, kept.sentences.map((s) => s.translation).reverse().slice(0, 30));

    await clickButton(app, 'main', '记录');
    const runs = await waitFor(async () => {
      const rows = await app.exec('main', 'return [...document.querySelectorAll(".transcript-run")].map((r) => r.textContent);');
      return rows.length === 1 ? rows : null;
    }, { what: 'the transcripts list' });
    assert.match(runs[0], new RegExp(`${kept.sentences.length} 句`));
    await app.exec('main', 'document.querySelector(".transcript-run").click();');
    await waitFor(async () => (await app.exec('main', 'return document.querySelectorAll(".transcript-sentence").length;')) === kept.sentences.length,
      { what: 'the opened run' });
    await fill(app, 'main', '.export-format', 'srt-bilingual');

    const target = path.join(freshProfile('parlivo-export-'), 'meeting.srt');
    await clickButton(app, 'main', '导出');
    const dialog = await waitFor(() => findWindow('导出记录'), { timeout: 20000, what: 'the save dialog' });
    await waitFor(async () => (await mapState('导出记录')) === 'IsViewable', { what: 'the save dialog shown' });
    const xdotool = (...args) => execFileSync('xdotool', args, { env: x11Env });
    xdotool('windowfocus', '--sync', dialog);
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', '20', target);
    xdotool('key', 'Return');
    await waitFor(() => fs.existsSync(target), { timeout: 20000, what: 'the exported file' });
    await waitFor(async () => (await app.text('main', '.transcripts-message')) === `已导出到 ${target}`, { what: 'the export confirmed' });

    const cues = parseSrt(fs.readFileSync(target, 'utf8'));
    assert.deepEqual(cues.map((cue) => cue.lines), kept.sentences.map((s) => [s.translation, s.source].filter(Boolean)));
    assert.deepEqual(cues.map((cue) => cue.start), ats);
    cues.forEach((cue, i) => assert.equal(cue.end, i + 1 < cues.length ? cues[i + 1].start : cue.start + 3000));
  } finally {
    await app.quit();
  }
});
