import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMainApp } from '../src/app/main-app';
import type { Transcript } from '../src/bridge';
import { FakeShell } from '../src/bridge/fake';
import { RETENTION_KEY } from '../src/transcripts/retention';
import { createTranscripts, historyOf, search, transcriptText } from '../src/transcripts/transcripts';
import { MainView } from '../src/views/main/MainView';
import { FakeSocket } from './fake-socket';
import { MemoryStorage, settle } from './helpers';

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2025-06-01T08:00:00Z') });
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const transcript = (id: string, startedAt: number, sentences: [number, string, string][]): Transcript => ({
  id,
  startedAt,
  sourceLanguage: 'en',
  targetLanguage: 'zh',
  service: 'http://127.0.0.1:8790',
  sentences: sentences.map(([at, source, translation], i) => ({
    at,
    end: sentences[i + 1]?.[0] ?? at + 3000,
    source,
    translation,
  })),
});

describe('transcript helpers', () => {
  it('writes the whole transcript as the host writes its text export', () => {
    const t = transcript('1', 0, [
      [3_723_456, 'Hello', '你好'],
      [3_725_000, '', '没有原文\n两行'],
    ]);
    expect(transcriptText(t)).toBe('[01:02:03]\nHello\n你好\n\n[01:02:05]\n没有原文\n两行\n');
  });

  it('restores the newest sentences newest first, with ids that never repeat', () => {
    const sentences: [number, string, string][] = Array.from({ length: 40 }, (_, i) => [
      Math.floor(i / 2),
      `s${i}`,
      i === 39 ? '' : `t${i}`,
    ]);
    const items = historyOf(transcript('1', 1_000_000, sentences));
    expect(items).toHaveLength(30);
    expect(items[0]!.translation).toBe('t38');
    expect(items.at(-1)!.translation).toBe('t9');
    const ids = items.map((item) => item.id);
    expect([...ids].sort((a, b) => b - a)).toEqual(ids);
    expect(new Set(ids).size).toBe(30);
  });

  it('searches both texts of every run, ignoring case', () => {
    const older = transcript('1', 1000, [
      [0, 'The Quick fox', '敏捷的狐狸'],
      [1000, 'nothing', '无关'],
    ]);
    const newer = transcript('2', 2000, [[0, 'a QUICK word', 'Ｑuick 全角']]);
    const loaded = new Map([
      ['1', older],
      ['2', newer],
    ]);
    const summaries = [newer, older].map(({ sentences, ...rest }) => ({
      ...rest,
      sentenceCount: sentences.length,
      durationMs: 0,
    }));
    const hits = (query: string) => search(summaries, loaded, query).map((hit) => `${hit.transcript.id}:${hit.index}`);
    expect(hits('quick')).toEqual(['2:0', '1:0']);
    expect(hits('狐狸')).toEqual(['1:0']);
    expect(hits('  ')).toEqual([]);
  });
});

describe('recording a run', () => {
  it('appends each sentence after the run has its file, in order', async () => {
    const shell = new FakeShell();
    let answerStart!: (id: string) => void;
    shell.handle('start_transcript', () => new Promise((resolve) => (answerStart = (id) => resolve({ id }))));
    const { recorder } = createTranscripts(shell.host('main'));
    recorder.begin({ sourceLanguage: 'en', targetLanguage: 'zh', serverUrl: 'http://s' });
    recorder.add('one', '一');
    recorder.add('two', '二');
    await settle();
    expect(shell.argsOf('append_transcript')).toEqual([]);
    answerStart('7');
    await settle();
    expect(shell.argsOf('start_transcript')).toEqual([{ sourceLanguage: 'en', targetLanguage: 'zh', service: 'http://s' }]);
    expect(shell.argsOf('append_transcript')).toEqual([
      { id: '7', source: 'one', translation: '一' },
      { id: '7', source: 'two', translation: '二' },
    ]);
  });

  it('keeps the session going when the host cannot keep the run', async () => {
    const shell = new FakeShell();
    shell.handle('start_transcript', () => {
      throw '无法保存记录: disk full';
    });
    const { recorder } = createTranscripts(shell.host('main'));
    recorder.begin({ sourceLanguage: 'en', targetLanguage: 'zh', serverUrl: 'http://s' });
    recorder.add('one', '一');
    await settle();
    expect(shell.argsOf('append_transcript')).toEqual([]);
    expect(shell.argsOf('client_log')).toEqual([{ message: 'transcript not kept: 无法保存记录: disk full' }]);
  });
});

async function mainWindow(storage = new MemoryStorage(), shell = new FakeShell()) {
  shell.handle('desktop_session', () => ({ user: { email: 'li@example.com', speechMinutes: 600 } }));
  shell.handle('desktop_speech_session', () => ({ ticket: 't' }));
  const sockets: FakeSocket[] = [];
  const app = createMainApp(shell.host('main'), storage, (url) => {
    const socket = new FakeSocket(url);
    sockets.push(socket);
    return socket;
  });
  const root = document.createElement('div');
  document.body.append(root);
  render(<MainView app={app} />, root);
  await settle();
  const click = async (selector: string, text?: string) => {
    const button = [...root.querySelectorAll<HTMLElement>(selector)].find(
      (element) => text === undefined || element.textContent?.includes(text),
    );
    if (!button) throw new Error(`no ${selector} ${text ?? ''}`);
    button.click();
    await settle();
  };
  return { shell, app, root, sockets, click };
}

describe('the main window and the transcripts', () => {
  it('records a run, shows its sentences after a restart, and "清空" leaves the files', async () => {
    const shell = new FakeShell();
    const first = await mainWindow(new MemoryStorage(), shell);
    void first.app.session.startRecognition();
    await settle();
    first.sockets[0]!.open();
    first.sockets[0]!.receive({ event: 'ready' });
    await settle();
    for (const [id, text] of [
      ['a', 'first'],
      ['b', 'second'],
    ] as const) {
      first.sockets[0]!.receive({ event: 'result', sourceText: text, targetText: `译${text}`, sentenceEnd: true, sentenceId: id });
    }
    await settle();
    expect(shell.transcripts).toHaveLength(1);
    expect(shell.transcripts[0]!.sentences.map((s) => s.translation)).toEqual(['译first', '译second']);
    await first.app.dispose();
    render(null, first.root);

    const again = await mainWindow(new MemoryStorage(), shell);
    expect(again.app.session.items.value.map((item) => item.translation)).toEqual(['译second', '译first']);
    await again.click('.clear-button', '清空');
    expect(again.app.session.items.value).toEqual([]);
    expect(shell.transcripts[0]!.sentences).toHaveLength(2);
    expect(shell.argsOf('delete_all_transcripts')).toEqual([]);
  });

  it('removes what the retention setting no longer keeps at start; 30 days unless chosen', async () => {
    await mainWindow();
    const stored = new MemoryStorage({ [RETENTION_KEY]: '7' });
    const second = await mainWindow(stored);
    const unreadable = await mainWindow(new MemoryStorage({ [RETENTION_KEY]: '365' }));
    const calls = [second, unreadable].map((w) => w.shell.argsOf('prune_transcripts'));
    expect(calls).toEqual([[{ keep: '7' }], [{ keep: '30' }]]);
  });

  it('lists runs newest first, opens one and deletes all only after the confirmation', async () => {
    const shell = new FakeShell();
    shell.transcripts.push(
      transcript('1', Date.parse('2025-05-30T10:00:00Z'), [[0, 'old', '旧']]),
      transcript('2', Date.parse('2025-05-31T10:00:00Z'), [
        [0, 'new one', '新一'],
        [65_000, 'new two', '新二'],
      ]),
      transcript('3', Date.parse('2025-05-31T12:00:00Z'), []),
    );
    const w = await mainWindow(new MemoryStorage(), shell);
    await w.click('.transcripts-button', '记录');
    const runs = [...w.root.querySelectorAll('.transcript-run')].map((row) => row.textContent);
    // The run without sentences is not listed.
    expect(runs).toHaveLength(2);
    expect(runs[0]).toContain('2 句');
    expect(runs[0]).toContain('1 分 08 秒');
    expect(runs[0]).toContain('英文 → 中文');
    expect(runs[1]).toContain('1 句');

    await w.click('.transcript-run');
    expect([...w.root.querySelectorAll('.transcript-sentence')].map((row) => row.textContent)).toEqual([
      '00:00:00new one新一复制',
      '00:01:05new two新二复制',
    ]);

    await w.click('.delete-all', '删除全部记录');
    await w.click('.delete-all-confirm button', '取消');
    expect(shell.argsOf('delete_all_transcripts')).toEqual([]);
    await w.click('.delete-all', '删除全部记录');
    await w.click('.confirm-delete-all');
    expect(shell.argsOf('delete_all_transcripts')).toEqual([{}]);
    expect(w.root.querySelectorAll('.transcript-run')).toHaveLength(0);
  });

  it('searches every run and copies a sentence with one click', async () => {
    const shell = new FakeShell();
    shell.transcripts.push(
      transcript('1', 1000, [[0, 'Hello there', '你好']]),
      transcript('2', 2000, [[0, 'other', 'HELLO 世界']]),
    );
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const w = await mainWindow(new MemoryStorage(), shell);
    await w.click('.transcripts-button');
    const input = w.root.querySelector<HTMLInputElement>('.transcripts-search')!;
    input.value = 'hello';
    input.dispatchEvent(new Event('input'));
    await settle();
    const hits = [...w.root.querySelectorAll('.search-hit .transcript-texts')].map((hit) => hit.textContent);
    expect(hits).toEqual(['otherHELLO 世界', 'Hello there你好']);
    await w.click('.search-hit .copy-sentence');
    expect(writeText).toHaveBeenCalledWith('other\nHELLO 世界');
    expect(w.root.querySelector('.transcripts-message')?.textContent).toBe('已复制这句');
  });
});
