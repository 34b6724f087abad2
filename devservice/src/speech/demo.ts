import { SPEECH_EVENTS, type ResultMessage } from "../../../contract/speech.js";

export type Language = "zh" | "en" | "ja" | "ko";
export const LANGUAGES: readonly Language[] = ["zh", "en", "ja", "ko"];

// Each sentence in the four languages. Spaces mark the words that the partial results reveal
// one by one; Chinese and Japanese are shown without them.
const SENTENCES: Record<Language, string>[] = [
  {
    zh: "欢迎 使用 实时 字幕 。",
    en: "Welcome to live subtitles.",
    ja: "ライブ 字幕へ ようこそ。",
    ko: "실시간 자막에 오신 것을 환영합니다.",
  },
  {
    zh: "今天 的 天气 非常 好 。",
    en: "The weather is very nice today.",
    ja: "今日は とても いい 天気 です。",
    ko: "오늘은 날씨가 아주 좋습니다.",
  },
  {
    zh: "我们 下午 三点 开会 。",
    en: "We have a meeting at three this afternoon.",
    ja: "午後 三時に 会議が あります。",
    ko: "오후 세 시에 회의가 있습니다.",
  },
  {
    zh: "这个 视频 讲 的 是 人工 智能 。",
    en: "This video is about artificial intelligence.",
    ja: "この 動画は 人工 知能に ついて です。",
    ko: "이 영상은 인공지능에 관한 것입니다.",
  },
  {
    zh: "请 在 评论区 留下 你 的 想法 。",
    en: "Please leave your thoughts in the comments.",
    ja: "コメント欄に ご意見を お寄せ ください。",
    ko: "댓글로 여러분의 생각을 남겨 주세요.",
  },
  {
    zh: "谢谢 大家 的 收看 。",
    en: "Thank you all for watching.",
    ja: "ご視聴 ありがとう ございました。",
    ko: "시청해 주셔서 감사합니다.",
  },
];

export const DEMO_SENTENCE_COUNT = SENTENCES.length;

function words(language: Language, index: number): string[] {
  return SENTENCES[index % SENTENCES.length]![language].split(" ");
}

function joinWords(language: Language, list: string[]): string {
  return list.join(language === "zh" || language === "ja" ? "" : " ");
}

export function demoSentence(language: Language, index: number): string {
  return joinWords(language, words(language, index));
}

/** Frames of sound after which a sentence is finished (3 s of 60 ms frames). */
export const SENTENCE_FRAMES = 50;
/** Frames of silence that count as a pause and finish the sentence (480 ms). */
export const PAUSE_FRAMES = 8;

interface Sentence {
  id: string;
  source: string[];
  target: string[];
  soundFrames: number;
  silentFrames: number;
  shownSource: number;
  shownTarget: number;
}

/**
 * Pretends to recognise speech: sound starts a sentence from the built-in list, which is revealed
 * word by word and finished at a pause or after about three seconds of sound. It hears nothing.
 */
export class DemoRecogniser {
  private current: Sentence | null = null;
  private finished = 0;

  constructor(
    private readonly source: Language,
    private readonly target: Language,
    private readonly threshold: number,
    private readonly firstSentence: number,
    private readonly sessionId: string,
    private readonly emit: (message: ResultMessage) => void,
  ) {}

  /** Feeds the RMS of the next 60 ms frame. */
  frame(rms: number): void {
    const sound = rms > this.threshold;
    if (this.current === null) {
      if (!sound) return;
      const index = this.firstSentence + this.finished;
      this.current = {
        id: `${this.sessionId}-${this.finished + 1}`,
        source: words(this.source, index),
        target: words(this.target, index),
        soundFrames: 0,
        silentFrames: 0,
        shownSource: 0,
        shownTarget: 0,
      };
    }
    const sentence = this.current;
    if (!sound) {
      if (++sentence.silentFrames >= PAUSE_FRAMES) this.finish();
      return;
    }
    sentence.silentFrames = 0;
    sentence.soundFrames++;
    if (sentence.soundFrames >= SENTENCE_FRAMES) {
      this.finish();
      return;
    }
    const progress = sentence.soundFrames / SENTENCE_FRAMES;
    const shownSource = Math.max(1, Math.ceil(progress * sentence.source.length));
    const shownTarget = Math.max(1, Math.ceil(progress * sentence.target.length));
    if (shownSource === sentence.shownSource && shownTarget === sentence.shownTarget) return;
    sentence.shownSource = shownSource;
    sentence.shownTarget = shownTarget;
    this.emit(this.result(sentence, shownSource, shownTarget, false));
  }

  /** Finishes the sentence in progress, if any. */
  finish(): void {
    const sentence = this.current;
    if (sentence === null) return;
    this.current = null;
    this.finished++;
    this.emit(this.result(sentence, sentence.source.length, sentence.target.length, true));
  }

  private result(sentence: Sentence, shownSource: number, shownTarget: number, sentenceEnd: boolean): ResultMessage {
    return {
      event: SPEECH_EVENTS.result,
      sourceText: joinWords(this.source, sentence.source.slice(0, shownSource)),
      targetText: joinWords(this.target, sentence.target.slice(0, shownTarget)),
      sentenceEnd,
      sentenceId: sentence.id,
    };
  }
}
