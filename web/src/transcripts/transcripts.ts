import { computed, signal, type ReadonlySignal, type Signal } from '@preact/signals';
import type {
  HistoryItem,
  Host,
  Transcript,
  TranscriptExportFormat,
  TranscriptRetention,
  TranscriptSentence,
  TranscriptSummary,
} from '../bridge';
import { LANGUAGES } from '../settings/settings';

/** How many sentences of the last run the main window's history shows again after a restart. */
export const RESTORED_HISTORY = 30;

/** Where a sentence is said in a run: "[h:mm:ss]" from the run's start, as the text export writes it. */
export function clockOf(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(total / 3600))}:${two(Math.floor((total % 3600) / 60))}:${two(total % 60)}`;
}

const lines = (text: string) =>
  text
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');

/** The whole transcript as plain text: the same text as the host's "txt" export. */
export function transcriptText(transcript: Pick<Transcript, 'sentences'>): string {
  return transcript.sentences
    .map((sentence) => [`[${clockOf(sentence.at)}]`, ...lines(sentence.source), ...lines(sentence.translation)].join('\n') + '\n')
    .join('\n');
}

/** One sentence for the clipboard: the source line, then the translation. */
export function sentenceText(sentence: TranscriptSentence): string {
  return [...lines(sentence.source), ...lines(sentence.translation)].join('\n');
}

/** The newest sentences of a run as history items, newest first, with ids that never repeat. */
export function historyOf(transcript: Transcript, limit = RESTORED_HISTORY): HistoryItem[] {
  const items: HistoryItem[] = [];
  let previousId = Number.POSITIVE_INFINITY;
  for (const sentence of [...transcript.sentences].reverse()) {
    if (items.length >= limit) break;
    if (sentence.translation === '') continue;
    const at = transcript.startedAt + sentence.at;
    const id = Math.min(at, previousId - 1);
    previousId = id;
    items.push({ id, source: sentence.source, translation: sentence.translation, displayedAt: at });
  }
  return items;
}

export interface SearchHit {
  transcript: TranscriptSummary;
  index: number;
  sentence: TranscriptSentence;
}

/** Sentences whose source or translation holds the query, ignoring case; runs newest first. */
export function search(
  summaries: readonly TranscriptSummary[],
  loaded: ReadonlyMap<string, Transcript>,
  query: string,
): SearchHit[] {
  const needle = query.trim().toLocaleLowerCase();
  if (needle === '') return [];
  const hits: SearchHit[] = [];
  for (const summary of summaries) {
    const transcript = loaded.get(summary.id);
    if (!transcript) continue;
    transcript.sentences.forEach((sentence, index) => {
      if (
        sentence.source.toLocaleLowerCase().includes(needle) ||
        sentence.translation.toLocaleLowerCase().includes(needle)
      ) {
        hits.push({ transcript: summary, index, sentence });
      }
    });
  }
  return hits;
}

const languageName = (code: string) => LANGUAGES.find((language) => language.code === code)?.label ?? code;

/** "英文 → 中文". */
export function languagesOf(summary: Pick<TranscriptSummary, 'sourceLanguage' | 'targetLanguage'>): string {
  return `${languageName(summary.sourceLanguage)} → ${languageName(summary.targetLanguage)}`;
}

/** "2026-12-16 08:25", in local time. */
export function dateOf(startedAt: number): string {
  const d = new Date(startedAt);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "12 秒", "3 分 05 秒", "1 小时 02 分". */
export function durationOf(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  const two = (n: number) => String(n).padStart(2, '0');
  if (seconds < 60) return `${seconds} 秒`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} 分 ${two(seconds % 60)} 秒`;
  return `${Math.floor(seconds / 3600)} 小时 ${two(Math.floor((seconds % 3600) / 60))} 分`;
}

/** What the session tells the transcripts about a run. */
export interface TranscriptRecorder {
  /** A run went live with these languages against this service. */
  begin(run: { sourceLanguage: string; targetLanguage: string; serverUrl: string }): void;
  /** A finished sentence of the run that began last. */
  add(source: string, translation: string): void;
}

export interface Transcripts {
  readonly recorder: TranscriptRecorder;
  /** Runs with at least one sentence, newest first. */
  readonly summaries: ReadonlySignal<TranscriptSummary[]>;
  readonly opened: ReadonlySignal<Transcript | null>;
  readonly query: ReadonlySignal<string>;
  readonly hits: ReadonlySignal<SearchHit[]>;
  /** The last failure or confirmation to show; empty for none. */
  readonly message: ReadonlySignal<string>;
  /** Removes what the retention setting no longer keeps, then answers the newest run's last sentences. */
  startUp(retention: TranscriptRetention): Promise<HistoryItem[]>;
  refresh(): Promise<void>;
  open(id: string): Promise<void>;
  close(): void;
  setQuery(query: string): Promise<void>;
  exportOpened(format: TranscriptExportFormat): Promise<void>;
  deleteOpened(): Promise<void>;
  deleteAll(): Promise<void>;
  showMessage(text: string): void;
}

const failureText = (error: unknown) => (typeof error === 'string' ? error : String(error));

/** Keeps each run's sentences in its file: appends go in order, each after the run's file exists. */
function createRecorder(host: Host, log: (line: string) => void): TranscriptRecorder {
  // A failure costs that sentence only.
  let current: Promise<string | null> = Promise.resolve(null);
  return {
    begin({ sourceLanguage, targetLanguage, serverUrl }) {
      current = host
        .invoke('start_transcript', { sourceLanguage, targetLanguage, service: serverUrl })
        .then((answer) => answer.id)
        .catch((error: unknown) => {
          log(`transcript not kept: ${failureText(error)}`);
          return null;
        });
    },
    add(source, translation) {
      current = current.then(async (id) => {
        if (id === null) return null;
        try {
          await host.invoke('append_transcript', { id, source, translation });
        } catch (error) {
          log(`transcript sentence not kept: ${failureText(error)}`);
        }
        return id;
      });
    },
  };
}

/** The runs the host lists, the ones read so far, and the message of the last failure. */
interface Library {
  readonly all: ReadonlySignal<TranscriptSummary[]>;
  readonly loaded: Signal<ReadonlyMap<string, Transcript>>;
  readonly message: Signal<string>;
  refresh(): Promise<void>;
  /** A run read before is read again only when it has grown since (it was still being recorded). */
  read(id: string, fresh?: boolean): Promise<Transcript | null>;
  /** Runs a change of the files, whose failure is the message to show, then lists the runs again. */
  change(call: () => Promise<void>): Promise<void>;
}

function createLibrary(host: Host): Library {
  const all = signal<TranscriptSummary[]>([]);
  const loaded = signal<ReadonlyMap<string, Transcript>>(new Map());
  const message = signal('');

  const refresh = async () => {
    try {
      all.value = await host.invoke('list_transcripts');
    } catch (error) {
      message.value = failureText(error);
    }
  };

  return {
    all,
    loaded,
    message,
    refresh,
    async read(id, fresh = false) {
      const cached = loaded.value.get(id);
      const count = all.value.find((summary) => summary.id === id)?.sentenceCount;
      if (cached && !fresh && cached.sentences.length === count) return cached;
      try {
        const transcript = await host.invoke('read_transcript', { id });
        loaded.value = new Map(loaded.value).set(id, transcript);
        return transcript;
      } catch (error) {
        message.value = failureText(error);
        return null;
      }
    },
    async change(call) {
      try {
        await call();
      } catch (error) {
        message.value = failureText(error);
      }
      await refresh();
    },
  };
}

export function createTranscripts(host: Host): Transcripts {
  const library = createLibrary(host);
  const { loaded, message } = library;
  const summaries = computed(() => library.all.value.filter((summary) => summary.sentenceCount > 0));
  const opened = signal<Transcript | null>(null);
  const query = signal('');
  const hits = computed(() => search(summaries.value, loaded.value, query.value));
  const log = (line: string) => {
    host.invoke('client_log', { message: line }).catch(() => undefined);
  };

  return {
    recorder: createRecorder(host, log),
    summaries,
    opened,
    query,
    hits,
    message,
    async startUp(retention) {
      try {
        await host.invoke('prune_transcripts', { keep: retention });
      } catch (error) {
        log(`old transcripts not removed: ${failureText(error)}`);
      }
      await library.refresh();
      const newest = summaries.value[0];
      if (!newest) return [];
      const transcript = await library.read(newest.id);
      return transcript ? historyOf(transcript) : [];
    },
    refresh: library.refresh,
    async open(id) {
      message.value = '';
      opened.value = await library.read(id, true);
    },
    close() {
      opened.value = null;
    },
    async setQuery(text) {
      query.value = text;
      if (text.trim() === '') return;
      for (const summary of summaries.value) await library.read(summary.id);
    },
    async exportOpened(format) {
      const transcript = opened.value;
      if (!transcript) return;
      try {
        const saved = await host.invoke('export_transcript', { id: transcript.id, format });
        message.value = saved ? `已导出到 ${saved.path}` : '';
      } catch (error) {
        message.value = failureText(error);
      }
    },
    async deleteOpened() {
      const transcript = opened.value;
      if (!transcript) return;
      await library.change(async () => {
        await host.invoke('delete_transcript', { id: transcript.id });
        const next = new Map(loaded.value);
        next.delete(transcript.id);
        loaded.value = next;
        opened.value = null;
      });
    },
    async deleteAll() {
      await library.change(async () => {
        await host.invoke('delete_all_transcripts');
        loaded.value = new Map();
        opened.value = null;
        message.value = '';
      });
    },
    showMessage(text) {
      message.value = text;
    },
  };
}
