import { batch, computed, effect, signal, type ReadonlySignal } from '@preact/signals';
import type { Host, HistoryItem, RecognitionStatus, SubtitleUpdate, Unlisten } from '../bridge';
import type { SettingsStore } from '../settings/settings';
import type { ViewState } from '../app/view-state';

export const OVERLAY_BOTTOM_MARGIN = 36;
export const OPEN_TIMEOUT_MS = 8000;
export const READY_TIMEOUT_MS = 10000;
export const STOP_GRACE_MS = 15000;
export const HISTORY_LIMIT = 30;
export const SPEECH_PATH = '/ws/speech-translate';
export const END_MESSAGE = '{"type":"end"}';

export const TEXTS = {
  ready: '准备就绪',
  connecting: '正在连接语音识别服务…',
  listening: '正在识别电脑声音',
  stopping: '正在完成最后一句…',
  stopped: '已停止',
  signInFirst: '请先登录后使用',
  captureUnsupported: '当前构建尚未实现此平台的系统声音采集',
  openTimeout: '连接语音识别服务超时',
  openFailed: '语音识别服务连接失败',
  connectionFailed: '实时语音翻译服务连接失败',
  serviceFailed: '实时语音翻译失败',
  readyTimeout: '实时语音翻译服务响应超时',
  overlayMissing: '字幕窗口未创建',
  disconnected: '语音识别服务连接已断开，请重新开始',
  unparsable: '无法解析识别结果：',
} as const;

/** The part of the browser's WebSocket the session uses; tests put a fake in its place. */
export interface SpeechSocket {
  binaryType: BinaryType;
  readonly readyState: number;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  send(data: string | Uint8Array<ArrayBuffer>): void;
  close(): void;
}

export type SocketFactory = (url: string) => SpeechSocket;

const SOCKET_OPEN = 1;

/**
 * The stream's address on the service's host: "wss" for an https base URL, "ws" for any other
 * scheme, whatever path and query the base URL had. Throws the URL parser's error for a base
 * URL that is not an absolute URL.
 */
export function speechSocketUrl(serverUrl: string, ticket: string): string {
  const base = new URL(serverUrl);
  const scheme = base.protocol === 'https:' ? 'wss' : 'ws';
  // Built as text: the URL object refuses to switch some schemes to "ws" and would keep the old one.
  return `${scheme}://${base.host}${SPEECH_PATH}?${new URLSearchParams({ ticket }).toString()}`;
}

/** What the main window shows of the live session and the operations it calls. */
export interface Session {
  readonly status: ReadonlySignal<RecognitionStatus>;
  readonly statusText: ReadonlySignal<string>;
  readonly partial: ReadonlySignal<string>;
  readonly items: ReadonlySignal<HistoryItem[]>;
  readonly sentFrames: ReadonlySignal<number>;
  startRecognition(): Promise<void>;
  stopRecognition(withGrace?: boolean): Promise<void>;
  clearHistory(): void;
  showOverlay(): Promise<void>;
  restoreMainWindow(): Promise<void>;
  /** Tear-down of the main view. */
  dispose(): Promise<void>;
}

export interface SessionDeps {
  host: Host;
  settings: SettingsStore;
  view: ViewState;
  /** Opens the speech connection; the browser's WebSocket unless a test gives another. */
  openSocket?: SocketFactory;
}

/** Ends a start quietly: its run was stopped or replaced while the start was on its way. */
const ABORTED = Symbol('aborted');

type StartupPhase = 'preparing' | 'opening' | 'awaiting-ready' | 'ready' | 'over';

/**
 * One start of recognition and everything it acquired. Handlers and timers hold their own run,
 * so whatever an old run does late only ever touches that run, never a newer one.
 */
interface Run {
  socket: SpeechSocket | null;
  subscriptions: Unlisten[];
  phase: StartupPhase;
  startupTimer: ReturnType<typeof setTimeout> | undefined;
  settleStartup: ((failure: unknown) => void) | null;
  /** The start completed: capture runs and the overlay was asked to show. */
  live: boolean;
  stopRequested: boolean;
  endSent: boolean;
  awaitingFinal: boolean;
  stopDone: boolean;
  released: boolean;
  /** A stream failure that arrived while the start was still on its way. */
  failure: string | null;
}

function newRun(): Run {
  return {
    socket: null,
    subscriptions: [],
    phase: 'preparing',
    startupTimer: undefined,
    settleStartup: null,
    live: false,
    stopRequested: false,
    endSent: false,
    awaitingFinal: false,
    stopDone: false,
    released: false,
    failure: null,
  };
}

/** Host failures are already the text to show; failures the page raises read "Error: …". */
function failureText(error: unknown): string {
  return typeof error === 'string' ? error : String(error);
}

/** The session controller: one live speech-translation stream at a time. */
export function createSession({ host, settings, view, openSocket }: SessionDeps): Session {
  const connect: SocketFactory = openSocket ?? ((url) => new WebSocket(url));

  const status = signal<RecognitionStatus>('idle');
  const statusText = signal<string>(TEXTS.ready);
  const partial = signal('');
  const items = signal<HistoryItem[]>([]);
  const sentFrames = signal(0);

  /** The run whose connection is the current connection. */
  let connected: Run | null = null;
  /** The run of the most recent start; only it may stop the capture or change the status. */
  let latestRun: Run | null = null;
  let grace: { run: Run; timer: ReturnType<typeof setTimeout> } | null = null;
  // Compared by value and type, so 7 and "7" are different sentences.
  const seenSentenceIds = new Set<unknown>();
  let lastItemId = 0;

  // Separate computeds so that only a change of the subtitle look re-broadcasts, not a change
  // of the languages or the service address.
  const fontSize = computed(() => settings.settings.value.subtitleFontSize);
  const backgroundColor = computed(() => settings.settings.value.subtitleBackgroundColor);
  const backgroundOpacity = computed(() => settings.settings.value.subtitleBackgroundOpacity);

  const stopBroadcast = effect(() => {
    const update: SubtitleUpdate = {
      items: items.value,
      partial: partial.value,
      status: status.value,
      statusText: statusText.value,
      style: {
        fontSize: fontSize.value,
        backgroundColor: backgroundColor.value,
        backgroundOpacity: backgroundOpacity.value,
      },
    };
    host.emit('subtitle:update', update);
  });

  const setStatus = (next: RecognitionStatus, text: string) => {
    batch(() => {
      status.value = next;
      statusText.value = text;
    });
  };

  const log = (message: string) => {
    host.invoke('client_log', { message }).catch(() => undefined);
  };

  const stopCapture = async () => {
    try {
      await host.invoke('stop_system_audio');
    } catch {
      // Stopping is best effort; the host's flag is cleared whatever the answer.
    }
  };

  // Showing the overlay and bringing the main window back each take several window calls; a
  // failure in the middle of a run can ask for one while the other is under way, so they run
  // one after the other in the order asked.
  let windowQueue: Promise<unknown> = Promise.resolve();
  const inWindowOrder = (operation: () => Promise<void>): Promise<void> => {
    const next = windowQueue.then(operation, operation);
    windowQueue = next.catch(() => undefined);
    return next;
  };

  const restoreMainWindow = () =>
    inWindowOrder(async () => {
      try {
        const windows = await host.listWindows();
        if (windows.some((w) => w.label === 'overlay')) await host.window('overlay').hide();
        const main = windows.some((w) => w.label === 'main') ? host.window('main') : host.currentWindow();
        await main.show();
        await main.setFocus();
      } finally {
        view.settingsOpen.value = false;
      }
    });

  const showOverlay = () =>
    inWindowOrder(async () => {
      const windows = await host.listWindows();
      if (!windows.some((w) => w.label === 'overlay')) throw new Error(TEXTS.overlayMissing);
      const overlay = host.window('overlay');
      const monitor = await host.window('main').currentMonitor();
      const size = await overlay.outerSize();
      if (monitor) {
        // Math.round rounds halves upwards, as the placement wants.
        await overlay.setPosition({
          x: monitor.position.x + Math.round((monitor.size.width - size.width) / 2),
          y: monitor.position.y + monitor.size.height - size.height - OVERLAY_BOTTOM_MARGIN,
        });
      }
      await overlay.show();
      await host.window('main').hide();
    });

  const restoreQuietly = () =>
    restoreMainWindow().catch((error: unknown) => console.error('bringing the main window back failed:', error));

  const clearGrace = () => {
    if (grace) clearTimeout(grace.timer);
    grace = null;
  };

  const settleStartup = (run: Run, failure: unknown) => {
    clearTimeout(run.startupTimer);
    run.startupTimer = undefined;
    run.phase = failure === null ? 'ready' : 'over';
    const settle = run.settleStartup;
    run.settleStartup = null;
    settle?.(failure);
  };

  /** Releases what the run holds. Capture is stopped only for the latest run: it may belong to a newer one. */
  const cleanup = async (run: Run): Promise<void> => {
    run.released = true;
    run.awaitingFinal = false;
    if (run.settleStartup) settleStartup(run, ABORTED);
    if (run === latestRun) await stopCapture();
    for (const unlisten of run.subscriptions.splice(0)) unlisten();
    if (connected === run) connected = null;
    run.socket?.close();
  };

  /**
   * A stream failure (service error, unexpected close, capture error). The status was already
   * set. A running capture must not go on unseen: a run past its start is cleaned up and the
   * main window comes back; a start still on its way fails at its next step.
   */
  const failRun = (run: Run, text: string) => {
    if (run.released || run.stopRequested) return;
    if (!run.live) {
      run.failure ??= text;
      return;
    }
    void cleanup(run).then(restoreQuietly);
  };

  const finishStopByTimer = async (run: Run) => {
    if (run.stopDone) return;
    run.stopDone = true;
    await cleanup(run);
    if (run !== latestRun) return;
    setStatus('idle', TEXTS.stopped);
    await restoreQuietly();
  };

  const finishStopByFinal = async (run: Run) => {
    run.awaitingFinal = false;
    run.stopDone = true;
    if (grace?.run === run) clearGrace();
    await cleanup(run);
    if (run !== latestRun) return;
    await restoreQuietly();
    setStatus('idle', TEXTS.stopped);
  };

  const addHistoryItem = (source: string, translation: string) => {
    const now = Date.now();
    // Items are told apart by id, so two sentences within one millisecond must not share one.
    lastItemId = Math.max(now, lastItemId + 1);
    const item: HistoryItem = { id: lastItemId, source, translation, displayedAt: now };
    items.value = [item, ...items.value].slice(0, HISTORY_LIMIT);
  };

  const textOf = (value: unknown) => (value === undefined || value === null ? '' : String(value)).trim();

  const handleMessage = (run: Run, data: unknown) => {
    let message: Record<string, unknown>;
    let kind: unknown;
    try {
      message = JSON.parse(typeof data === 'string' ? data : String(data)) as Record<string, unknown>;
      // For the value null this property read is what fails.
      kind = message.event;
    } catch (error) {
      statusText.value = TEXTS.unparsable + (error instanceof Error ? error.message : String(error));
      return;
    }
    switch (kind) {
      case 'ready':
        if (run.phase === 'awaiting-ready') settleStartup(run, null);
        return;
      case 'error': {
        const text = typeof message.message === 'string' && message.message !== '' ? message.message : TEXTS.serviceFailed;
        if (run.phase === 'awaiting-ready') settleStartup(run, new Error(text));
        setStatus('error', text);
        failRun(run, text);
        return;
      }
      case 'result': {
        const source = textOf(message.sourceText);
        const translation = textOf(message.targetText);
        batch(() => {
          if (message.sentenceEnd) {
            const id = message.sentenceId;
            // Without an id a finished sentence never counts as a repeat.
            const repeat = Boolean(id) && seenSentenceIds.has(id);
            if (!repeat && translation !== '') {
              if (id) seenSentenceIds.add(id);
              addHistoryItem(source, translation);
            }
            partial.value = '';
          } else {
            partial.value = translation;
          }
        });
        return;
      }
      case 'final':
        if (run.awaitingFinal) void finishStopByFinal(run);
        return;
      default:
        return;
    }
  };

  const attach = (run: Run, socket: SpeechSocket): Promise<void> => {
    const startup = new Promise<void>((resolve, reject) => {
      run.settleStartup = (failure) => (failure === null ? resolve() : reject(failure));
    });
    run.phase = 'opening';
    run.startupTimer = setTimeout(() => settleStartup(run, new Error(TEXTS.openTimeout)), OPEN_TIMEOUT_MS);

    socket.onopen = () => {
      if (run.phase !== 'opening') return;
      clearTimeout(run.startupTimer);
      run.phase = 'awaiting-ready';
      run.startupTimer = setTimeout(() => settleStartup(run, new Error(TEXTS.readyTimeout)), READY_TIMEOUT_MS);
    };
    socket.onmessage = (event) => handleMessage(run, event.data);
    socket.onerror = () => {
      if (run.phase === 'opening') settleStartup(run, new Error(TEXTS.openFailed));
      else if (run.phase === 'awaiting-ready') settleStartup(run, new Error(TEXTS.connectionFailed));
      log('cloud speech ws error event');
      if (connected === run) setStatus('error', TEXTS.connectionFailed);
    };
    socket.onclose = (event) => {
      log(`ws close code=${event.code} clean=${event.wasClean} reason=${event.reason || '(empty)'}`);
      if (connected !== run) return;
      connected = null;
      if (status.value === 'stopping' || status.value === 'idle') {
        status.value = 'idle';
      } else {
        setStatus('error', TEXTS.disconnected);
        failRun(run, TEXTS.disconnected);
      }
    };
    return startup;
  };

  const subscribe = (run: Run) => {
    run.subscriptions.push(
      host.listen('audio-frame', (frame) => {
        const socket = run.socket;
        // Dropped, not queued: a frame that cannot go now is of no use later.
        if (socket && socket.readyState === SOCKET_OPEN) {
          socket.send(new Uint8Array(frame));
          sentFrames.value += 1;
        }
      }),
      host.listen('audio-error', (payload) => {
        const text = String(payload);
        setStatus('error', text);
        if (connected === run) connected = null;
        run.socket?.close();
        failRun(run, text);
      }),
    );
  };

  /** Throws when the run must not go on to its next start step. */
  const checkRun = (run: Run) => {
    if (run.released || run.stopRequested) throw ABORTED;
    if (run.failure !== null) throw run.failure;
  };

  const startRecognition = async (): Promise<void> => {
    if (status.value !== 'idle' && status.value !== 'error') return;
    if (!view.user.value) {
      setStatus('error', TEXTS.signInFirst);
      return;
    }
    const current = settings.settings.value;
    const previous = latestRun;
    const run = newRun();
    latestRun = run;
    batch(() => {
      setStatus('connecting', TEXTS.connecting);
      partial.value = '';
      sentFrames.value = 0;
    });
    seenSentenceIds.clear();
    log(`start cloud speech translation source=${current.sourceLanguage} target=${current.targetLanguage}`);
    if (previous && !previous.released) {
      // An earlier run can still hold a connection or a pending stop; it ends here, without
      // touching the capture, which the new run is about to claim.
      if (grace?.run === previous) clearGrace();
      void cleanup(previous);
    }

    try {
      const supported = await host.invoke('capture_supported');
      checkRun(run);
      if (!supported) throw new Error(TEXTS.captureUnsupported);

      const answer = await host.invoke('desktop_speech_session', {
        request: {
          serverUrl: current.serverUrl,
          sourceLanguage: current.sourceLanguage,
          targetLanguage: current.targetLanguage,
        },
      });
      checkRun(run);

      const socket = connect(speechSocketUrl(current.serverUrl, String(answer?.ticket ?? '')));
      socket.binaryType = 'arraybuffer';
      run.socket = socket;
      connected = run;
      await attach(run, socket);
      checkRun(run);

      log('cloud speech stream ready audio=pcm16/16000');
      subscribe(run);
      await host.invoke('start_system_audio');
      checkRun(run);

      setStatus('listening', TEXTS.listening);
      run.live = true;
      await showOverlay();
      log('system audio capture started; listening');
    } catch (error) {
      // A stop asked for meanwhile ends the run itself.
      if (error === ABORTED || run.stopRequested) return;
      const text = failureText(error);
      log(`start failed: ${text}`);
      await cleanup(run);
      if (run === latestRun) setStatus('error', text);
    }
  };

  const stopRecognition = async (withGrace = true): Promise<void> => {
    const run = connected;
    if (!run) {
      await restoreMainWindow();
      return;
    }
    run.stopRequested = true;
    if (run.settleStartup) settleStartup(run, ABORTED);
    setStatus('stopping', TEXTS.stopping);
    await stopCapture();
    if (run.stopDone || run !== latestRun) return;
    const socket = run.socket;
    // The end message goes once per connection, and only while the connection is open.
    if (connected === run && socket && socket.readyState === SOCKET_OPEN && !run.endSent) {
      run.awaitingFinal = true;
      run.endSent = true;
      socket.send(END_MESSAGE);
    }
    clearGrace();
    grace = {
      run,
      timer: setTimeout(() => {
        grace = null;
        void finishStopByTimer(run);
      }, withGrace ? STOP_GRACE_MS : 0),
    };
  };

  // The overlay's buttons both ask for a stop with the grace period.
  const onOverlayRequest = () => {
    stopRecognition(true).catch((error: unknown) => console.error('stop failed:', error));
  };
  const unlistenStop = host.listen('overlay:stop', onOverlayRequest);
  const unlistenReturn = host.listen('overlay:return', onOverlayRequest);

  return {
    status,
    statusText,
    partial,
    items,
    sentFrames,
    startRecognition,
    stopRecognition,
    clearHistory() {
      items.value = [];
    },
    showOverlay,
    restoreMainWindow,
    async dispose() {
      unlistenStop();
      unlistenReturn();
      stopBroadcast();
      await stopRecognition(false);
    },
  };
}
