import { useEffect, useState } from 'preact/hooks';
import type { Transcript, TranscriptExportFormat, TranscriptSentence, TranscriptSummary } from '../../bridge';
import { copyText } from '../../transcripts/clipboard';
import {
  clockOf,
  dateOf,
  durationOf,
  languagesOf,
  sentenceText,
  transcriptText,
  type SearchHit,
  type Transcripts,
} from '../../transcripts/transcripts';
import './transcripts.css';

const FORMATS: ReadonlyArray<{ format: TranscriptExportFormat; label: string }> = [
  { format: 'srt', label: 'SRT（仅译文）' },
  { format: 'srt-bilingual', label: 'SRT（双语）' },
  { format: 'vtt', label: 'WebVTT（仅译文）' },
  { format: 'vtt-bilingual', label: 'WebVTT（双语）' },
  { format: 'txt', label: '纯文本' },
];

async function copy(transcripts: Transcripts, text: string, done: string) {
  transcripts.showMessage((await copyText(text)) ? done : '复制失败');
}

function SentenceRow({ transcripts, sentence }: { transcripts: Transcripts; sentence: TranscriptSentence }) {
  return (
    <article class="transcript-sentence">
      <span class="transcript-time">{clockOf(sentence.at)}</span>
      <div class="transcript-texts">
        {sentence.source !== '' && <p class="caption-source">{sentence.source}</p>}
        <p class="caption-translation">{sentence.translation}</p>
      </div>
      <button
        type="button"
        class="ghost-button copy-sentence"
        onClick={() => void copy(transcripts, sentenceText(sentence), '已复制这句')}
      >
        复制
      </button>
    </article>
  );
}

function RunRow({ summary, onOpen }: { summary: TranscriptSummary; onOpen: () => void }) {
  return (
    <button type="button" class="transcript-run" onClick={onOpen}>
      <span class="transcript-date">{dateOf(summary.startedAt)}</span>
      <span class="transcript-duration">{durationOf(summary.durationMs)}</span>
      <span class="transcript-languages">{languagesOf(summary)}</span>
      <span class="transcript-count">{summary.sentenceCount} 句</span>
    </button>
  );
}

function OpenedTranscript({ transcripts, transcript }: { transcripts: Transcripts; transcript: Transcript }) {
  const [format, setFormat] = useState<TranscriptExportFormat>('srt');
  return (
    <div class="transcript-opened">
      <div class="transcript-toolbar">
        <button type="button" class="ghost-button" onClick={() => transcripts.close()}>
          返回列表
        </button>
        <strong class="transcript-title">
          {dateOf(transcript.startedAt)} · {languagesOf(transcript)}
        </strong>
        <button
          type="button"
          class="ghost-button copy-transcript"
          onClick={() => void copy(transcripts, transcriptText(transcript), '已复制全部内容')}
        >
          复制全部
        </button>
        <select
          class="export-format"
          value={format}
          onChange={(event) => setFormat(event.currentTarget.value as TranscriptExportFormat)}
        >
          {FORMATS.map((choice) => (
            <option key={choice.format} value={choice.format}>
              {choice.label}
            </option>
          ))}
        </select>
        <button type="button" class="ghost-button export-button" onClick={() => void transcripts.exportOpened(format)}>
          导出
        </button>
        <button type="button" class="ghost-button delete-transcript" onClick={() => void transcripts.deleteOpened()}>
          删除
        </button>
      </div>
      <div class="transcript-sentences">
        {transcript.sentences.map((sentence, index) => (
          <SentenceRow key={index} transcripts={transcripts} sentence={sentence} />
        ))}
      </div>
    </div>
  );
}

function SearchResults({ transcripts, hits }: { transcripts: Transcripts; hits: SearchHit[] }) {
  if (hits.length === 0) return <p class="empty-history">没有找到匹配的句子</p>;
  return (
    <div class="transcript-sentences search-results">
      {hits.map((hit) => (
        <div class="search-hit" key={`${hit.transcript.id}-${hit.index}`}>
          <button
            type="button"
            class="search-hit-run"
            onClick={() => {
              void transcripts.setQuery('');
              void transcripts.open(hit.transcript.id);
            }}
          >
            {dateOf(hit.transcript.startedAt)}
          </button>
          <SentenceRow transcripts={transcripts} sentence={hit.sentence} />
        </div>
      ))}
    </div>
  );
}

function DeleteAll({ transcripts }: { transcripts: Transcripts }) {
  const [confirming, setConfirming] = useState(false);
  if (!confirming) {
    return (
      <button type="button" class="ghost-button delete-all" onClick={() => setConfirming(true)}>
        删除全部记录
      </button>
    );
  }
  return (
    <div class="delete-all-confirm" role="alertdialog">
      <span>确定删除全部记录吗？删除后无法恢复。</span>
      <button
        type="button"
        class="ghost-button confirm-delete-all"
        onClick={() => {
          setConfirming(false);
          void transcripts.deleteAll();
        }}
      >
        确定删除
      </button>
      <button type="button" class="ghost-button" onClick={() => setConfirming(false)}>
        取消
      </button>
    </div>
  );
}

export function TranscriptsPanel({ transcripts }: { transcripts: Transcripts }) {
  useEffect(() => {
    void transcripts.refresh();
  }, [transcripts]);
  const query = transcripts.query.value;
  const opened = transcripts.opened.value;
  const summaries = transcripts.summaries.value;
  const message = transcripts.message.value;

  let body;
  if (query.trim() !== '') body = <SearchResults transcripts={transcripts} hits={transcripts.hits.value} />;
  else if (opened) body = <OpenedTranscript transcripts={transcripts} transcript={opened} />;
  else if (summaries.length === 0) body = <p class="empty-history">还没有记录：识别过的句子会保存在这里</p>;
  else
    body = (
      <div class="transcript-runs">
        {summaries.map((summary) => (
          <RunRow key={summary.id} summary={summary} onOpen={() => void transcripts.open(summary.id)} />
        ))}
      </div>
    );

  return (
    <section class="transcripts-panel">
      <div class="history-heading">
        <h2>记录</h2>
        <input
          type="search"
          class="transcripts-search"
          placeholder="搜索全部记录"
          value={query}
          onInput={(event) => void transcripts.setQuery(event.currentTarget.value)}
        />
        <DeleteAll transcripts={transcripts} />
      </div>
      {message !== '' && <p class="transcripts-message">{message}</p>}
      {body}
    </section>
  );
}
