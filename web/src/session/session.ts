import { batch, computed, signal, type ReadonlySignal } from '@preact/signals';
import type { Host, HistoryItem, RecognitionStatus, Unlisten } from '../bridge';
import { BALANCE_TEXTS as SPEECH_BALANCE_TEXTS, END_MESSAGE, FRAME_BYTES } from '../../../contract/speech';
import { withDeadline } from '../bridge/deadline';
import { memoryPreferences, type PreferencesStore } from '../settings/preferences';
import type { DesktopSettings, SettingsStore } from '../settings/settings';
import type { ViewState } from '../app/view-state';
import type { TranscriptRecorder } from '../transcripts/transcripts';
import { startSubtitleBroadcast } from './broadcast';
import { FrameBuffer } from './frame-buffer';
import {
  connectionStep,
  FIRST_RUN_STATE,
  nextRunState,
  startStep,
  stopAsked,
  type RunEvent,
  type RunState,
} from './lifecycle';
import { createSoundWatch } from './sound-watch';
import {
  decodeServiceMessage,
  isOpen,
  limitServiceText,
  speechSocketUrl,
  type ServiceMessage,
  type SocketFactory,
  type SpeechSocket,
} from './speech-protocol';
import { createWindowPlacement, OVERLAY_MISSING } from './windows';

export const TICKET_TIMEOUT_MS = 20000;
export const OPEN_TIMEOUT_MS = 8000;
export const READY_TIMEOUT_MS = 10000;
export const STOP_GRACE_MS = 15000;
export const HISTORY_LIMIT = 30;
/** Waits before each attempt to reconnect; the last one repeats. */
export const RECONNECT_DELAYS_MS = [1000, 2000, 4000, 8000, 15000] as const;
/** From the loss of the connection; a run not reconnected by then ends. */
export const RECONNECT_GIVE_UP_MS = 60000;
export const ELAPSED_TICK_MS = 1000;
/** About 3 s of frames: more than a connection holds back unsent. */
const RECENT_FRAMES = 50;

export const TEXTS = {
  ready: '准备就绪',
  connecting: '正在连接语音识别服务…',
  listening: '正在识别电脑声音',
  stopping: '正在完成最后一句…',
  stopped: '已停止',
  signInFirst: '请先登录后使用',
  captureUnsupported: '当前构建尚未实现此平台的系统声音采集',
  ticketTimeout: '获取语音识别凭证超时，请重试',
  openTimeout: '连接语音识别服务超时',
  openFailed: '语音识别服务连接失败',
  connectionFailed: '实时语音翻译服务连接失败',
  serviceFailed: '实时语音翻译失败',
  readyTimeout: '实时语音翻译服务响应超时',
  overlayMissing: OVERLAY_MISSING,
  disconnected: '语音识别服务连接已断开，请重新开始',
  unparsable: '无法解析识别结果：',
  reconnecting: '连接中断，正在重新连接…',
  noSound: '没有检测到声音：请确认电脑正在播放',
} as const;

/** The service's refusals for a balance that is used up: at the ticket and in the stream. */
export const BALANCE_TEXTS: readonly string[] = Object.values(SPEECH_BALANCE_TEXTS);

/** What the main window shows of the live session and the operations it calls. */
export interface Session {
  readonly status: ReadonlySignal<RecognitionStatus>;
  readonly statusText: ReadonlySignal<string>;
  readonly partial: ReadonlySignal<string>;
  readonly items: ReadonlySignal<HistoryItem[]>;
  readonly sentFrames: ReadonlySignal<number>;
  /** The sound level of the run, 0 to 1, redrawn at most 10 times a second. */
  readonly level: ReadonlySignal<number>;
  /** A quiet line for both windows: the reconnect under way, or that no sound is heard; else empty. */
  readonly notice: ReadonlySignal<string>;
  /** Whole seconds since the run began listening; 0 outside a run. */
  readonly elapsedSeconds: ReadonlySignal<number>;
  /** The run failed because the balance is used up: the purchase panel is the way on. */
  readonly balanceExhausted: ReadonlySignal<boolean>;
  startRecognition(): Promise<void>;
  stopRecognition(withGrace?: boolean): Promise<void>;
  clearHistory(): void;
  /** Puts earlier sentences (newest first) under whatever the history already holds. */
  restoreHistory(earlier: HistoryItem[]): void;
  showOverlay(): Promise<void>;
  /** During a run: the overlay again, the main window hidden ("显示字幕"). */
  revealOverlay(): Promise<void>;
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
  /** Called after a run that reached "listening" is released, so the balance can be read again. */
  onRunEnded?: () => void;
  /** The reading options and the overlay's remembered places; kept in memory when not given. */
  preferences?: PreferencesStore;
  /** Keeps every finished sentence of a run on disk. */
  transcripts?: TranscriptRecorder;
}

/** Ends a start quietly: its run was stopped or replaced while the start was on its way. */
const ABORTED = Symbol('aborted');

/** The start's wait for the connection to open and then for the service's "ready". */
interface StartupWait {
  timer: ReturnType<typeof setTimeout> | undefined;
  settle(failure: unknown): void;
}

/**
 * One start of recognition and everything it acquired. Handlers and timers hold their own run,
 * so whatever an old run does late only ever touches that run, never a newer one.
 */
interface Run {
  state: RunState;
  socket: SpeechSocket | null;
  subscriptions: Unlisten[];
  startup: StartupWait | null;
  /** Frames waiting for a connection; sent before any newer frame once one is ready. */
  buffer: FrameBuffer;
  /** The newest frames sent on the current connection, in case it is lost before sending them. */
  recent: Uint8Array<ArrayBuffer>[];
  captured: number;
  sent: number;
  wentLive: boolean;
  retryTimer: ReturnType<typeof setTimeout> | undefined;
  giveUpTimer: ReturnType<typeof setTimeout> | undefined;
  elapsedTimer: ReturnType<typeof setInterval> | undefined;
}

/** Host failures are already the text to show; failures the page raises read "Error: …". */
function failureText(error: unknown): string {
  return typeof error === 'string' ? error : String(error);
}

/** The session controller: one live speech-translation stream at a time. */
export function createSession({
  host,
  settings,
  view,
  openSocket,
  onRunEnded,
  preferences = memoryPreferences(),
  transcripts,
}: SessionDeps): Session {
  const connect: SocketFactory = openSocket ?? ((url) => new WebSocket(url));

  const status = signal<RecognitionStatus>('idle');
  const statusText = signal<string>(TEXTS.ready);
  const partial = signal('');
  const items = signal<HistoryItem[]>([]);
  const sentFrames = signal(0);
  const elapsedSeconds = signal(0);
  const sound = createSoundWatch();
  const notice = computed(() => {
    if (status.value === 'reconnecting') return TEXTS.reconnecting;
    return sound.silent.value ? TEXTS.noSound : '';
  });
  // A refusal during the start reads "Error: …", so the text is looked for, not compared.
  const balanceExhausted = computed(
    () => status.value === 'error' && BALANCE_TEXTS.some((text) => statusText.value.includes(text)),
  );

  /** The run whose connection is the current connection. */
  let connected: Run | null = null;
  /** The run of the most recent start; only it may stop the capture or change the status. */
  let latestRun: Run | null = null;
  let grace: { run: Run; timer: ReturnType<typeof setTimeout> } | null = null;
  // Compared by value and type, so 7 and "7" are different sentences.
  const seenSentenceIds = new Set<unknown>();
  let lastItemId = 0;

  const stopBroadcast = startSubtitleBroadcast(host, settings, { items, partial, status, statusText, notice }, preferences);
  const windows = createWindowPlacement(host, preferences, () => {
    view.settingsOpen.value = false;
  });

  const move = (run: Run, event: RunEvent) => {
    run.state = nextRunState(run.state, event);
  };

  const setStatus = (next: RecognitionStatus, text: string) => {
    batch(() => {
      status.value = next;
      statusText.value = text;
    });
  };

  /** A speech ticket for the current languages, given up after the ticket deadline. */
  const fetchTicket = (current: DesktopSettings) =>
    withDeadline(
      host.invoke('desktop_speech_session', {
        request: {
          serverUrl: current.serverUrl,
          sourceLanguage: current.sourceLanguage,
          targetLanguage: current.targetLanguage,
        },
      }),
      TICKET_TIMEOUT_MS,
      new Error(TEXTS.ticketTimeout),
    );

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

  const restoreQuietly = () =>
    windows
      .restoreMainWindow()
      .catch((error: unknown) => console.error('bringing the main window back failed:', error));

  const clearGrace = () => {
    if (grace) clearTimeout(grace.timer);
    grace = null;
  };

  const settleStartup = (run: Run, failure: unknown) => {
    const wait = run.startup;
    if (!wait) return;
    clearTimeout(wait.timer);
    run.startup = null;
    if (failure === null) move(run, { type: 'service-ready' });
    wait.settle(failure);
  };

  /**
   * Releases what the run holds. The run stops being current at once, so a stop asked for while
   * the capture is being stopped finds nothing to stop. Capture is stopped only for the latest
   * run: it may belong to a newer one.
   */
  const cleanup = async (run: Run): Promise<void> => {
    move(run, { type: 'released' });
    settleStartup(run, ABORTED);
    clearTimeout(run.retryTimer);
    clearTimeout(run.giveUpTimer);
    clearInterval(run.elapsedTimer);
    if (connected === run) connected = null;
    if (run === latestRun) {
      // No "识别中…" line may outlive its run.
      partial.value = '';
      elapsedSeconds.value = 0;
      sound.end();
      await stopCapture();
    }
    const subscribed = run.subscriptions.length > 0;
    for (const unlisten of run.subscriptions.splice(0)) unlisten();
    run.socket?.close();
    if (subscribed) {
      log(`run ended: frames captured=${run.captured} sent=${run.sent} dropped=${run.buffer.dropped + run.buffer.size}`);
    }
    if (run.wentLive) {
      run.wentLive = false;
      onRunEnded?.();
    }
  };

  /**
   * A stream failure (service error, unexpected close, capture error). The status was already
   * set. A running capture must not go on unseen: a run past its start is cleaned up and the
   * main window comes back; a start still on its way fails at its next step.
   */
  const failRun = (run: Run, text: string) => {
    const before = run.state.kind;
    move(run, { type: 'stream-failed', text });
    if (before === 'stopping') {
      // The last sentence will not come: the stop ends now and the failure stays on screen.
      if (grace?.run === run) clearGrace();
      void cleanup(run).then(restoreQuietly);
    } else if (before === 'live' || before === 'reconnecting') {
      void cleanup(run).then(restoreQuietly);
    }
  };

  const finishStopByTimer = async (run: Run) => {
    if (run.state.kind === 'ended') return;
    await cleanup(run);
    if (run !== latestRun) return;
    setStatus('idle', TEXTS.stopped);
    await restoreQuietly();
  };

  const finishStopByFinal = async (run: Run) => {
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
    transcripts?.add(source, translation);
  };

  const handleResult = (message: Extract<ServiceMessage, { kind: 'result' }>) => {
    batch(() => {
      if (message.sentenceEnd) {
        const id = message.sentenceId;
        // Without an id a finished sentence never counts as a repeat.
        const repeat = Boolean(id) && seenSentenceIds.has(id);
        if (!repeat && message.translation !== '') {
          if (id) seenSentenceIds.add(id);
          addHistoryItem(message.source, message.translation);
        }
        partial.value = '';
      } else {
        partial.value = message.translation;
      }
    });
  };

  const handleMessage = (run: Run, data: unknown) => {
    const message = decodeServiceMessage(data);
    switch (message.kind) {
      case 'unparsable':
        statusText.value = TEXTS.unparsable + message.reason;
        return;
      case 'ready':
        if (connectionStep(run.state) === 'awaiting-ready') settleStartup(run, null);
        return;
      case 'error': {
        const text = message.message !== '' ? message.message : TEXTS.serviceFailed;
        if (connectionStep(run.state) === 'awaiting-ready') settleStartup(run, new Error(text));
        setStatus('error', text);
        failRun(run, text);
        return;
      }
      case 'result':
        handleResult(message);
        return;
      case 'final':
        if (run.state.kind === 'stopping' && run.state.awaitingFinal) void finishStopByFinal(run);
        return;
      case 'other':
        return;
    }
  };

  /** Opens the speech socket with a ticket and waits until the service is ready or the run ends. */
  const openSpeechSocket = async (run: Run, serverUrl: string, ticket: unknown): Promise<SpeechSocket> => {
    const socket = connect(speechSocketUrl(serverUrl, String(ticket ?? '')));
    socket.binaryType = 'arraybuffer';
    run.socket = socket;
    connected = run;
    move(run, { type: 'socket-created' });
    await attach(run, socket);
    return socket;
  };

  const attach = (run: Run, socket: SpeechSocket): Promise<void> => {
    const startup = new Promise<void>((resolve, reject) => {
      run.startup = {
        timer: setTimeout(() => settleStartup(run, new Error(TEXTS.openTimeout)), OPEN_TIMEOUT_MS),
        settle: (failure) => (failure === null ? resolve() : reject(failure)),
      };
    });

    // A connection given up on may still report late; only the run's current one counts.
    const current = () => run.socket === socket;
    socket.onopen = () => {
      const wait = run.startup;
      if (!current() || connectionStep(run.state) !== 'opening' || !wait) return;
      clearTimeout(wait.timer);
      move(run, { type: 'socket-open' });
      wait.timer = setTimeout(() => settleStartup(run, new Error(TEXTS.readyTimeout)), READY_TIMEOUT_MS);
    };
    socket.onmessage = (event) => {
      if (current()) handleMessage(run, event.data);
    };
    socket.onerror = () => {
      log('cloud speech ws error event');
      if (!current()) return;
      const step = connectionStep(run.state);
      if (step === 'opening') settleStartup(run, new Error(TEXTS.openFailed));
      else if (step === 'awaiting-ready') settleStartup(run, new Error(TEXTS.connectionFailed));
      if (run.state.kind === 'live') loseConnection(run, 'connection error');
      else if (connected === run && run.state.kind !== 'reconnecting') setStatus('error', TEXTS.connectionFailed);
    };
    socket.onclose = (event) => {
      const reason = limitServiceText(event.reason);
      log(`ws close code=${event.code} clean=${event.wasClean} reason=${reason || '(empty)'}`);
      if (!current() || connected !== run) return;
      connected = null;
      if (run.state.kind === 'live') {
        loseConnection(run, `close code=${event.code}`);
      } else if (run.state.kind === 'reconnecting') {
        settleStartup(run, new Error(TEXTS.disconnected));
      } else if (status.value === 'stopping' || status.value === 'idle') {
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
        run.captured += 1;
        if (run === latestRun) sound.frame(frame);
        const kind = run.state.kind;
        const socket = run.socket;
        if (kind !== 'reconnecting' && run.buffer.size === 0 && isOpen(socket)) {
          sendFrame(run, socket, new Uint8Array(frame));
        } else if (kind === 'live' || kind === 'reconnecting') {
          // Kept for the next connection: a closing one is about to be replaced.
          run.buffer.push(new Uint8Array(frame));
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

  const sendFrame = (run: Run, socket: SpeechSocket, bytes: Uint8Array<ArrayBuffer>) => {
    socket.send(bytes);
    run.recent.push(bytes);
    if (run.recent.length > RECENT_FRAMES) run.recent.shift();
    run.sent += 1;
    if (run === latestRun) sentFrames.value += 1;
  };

  /** Waits, asks for a new ticket and connects again, until one attempt is ready or time is up. */
  const loseConnection = (run: Run, cause: string) => {
    move(run, { type: 'connection-lost' });
    if (run.state.kind !== 'reconnecting') return;
    if (connected === run) connected = null;
    const lost = run.socket;
    run.socket = null;
    lost?.close();
    // Frames the lost connection still held back never reached the service: they go again first.
    const unsent = Math.min(run.recent.length, Math.ceil((lost?.bufferedAmount ?? 0) / FRAME_BYTES));
    if (unsent > 0) {
      run.buffer.prepend(run.recent.slice(-unsent));
      run.sent -= unsent;
      if (run === latestRun) sentFrames.value -= unsent;
    }
    run.recent = [];
    log(`speech connection lost (${cause}); reconnecting, ${run.buffer.size} frames kept`);
    if (run === latestRun) setStatus('reconnecting', TEXTS.reconnecting);
    run.giveUpTimer = setTimeout(() => giveUp(run), RECONNECT_GIVE_UP_MS);
    scheduleRetry(run);
  };

  const scheduleRetry = (run: Run) => {
    const state = run.state;
    if (state.kind !== 'reconnecting') return;
    const delay = RECONNECT_DELAYS_MS[Math.min(state.attempt, RECONNECT_DELAYS_MS.length - 1)]!;
    run.retryTimer = setTimeout(() => void retry(run, delay), delay);
  };

  const retry = async (run: Run, waited: number) => {
    move(run, { type: 'retry-started' });
    const state = run.state;
    if (state.kind !== 'reconnecting') return;
    const attempt = state.attempt;
    log(`reconnect attempt ${attempt} after ${waited} ms`);
    const current = settings.settings.value;
    try {
      const answer = await fetchTicket(current);
      if (run.state.kind !== 'reconnecting') return;
      const socket = await openSpeechSocket(run, current.serverUrl, answer?.ticket);
      // The wait may have ended the run; the compiler cannot see that.
      if ((run.state as RunState).kind !== 'live' || !isOpen(socket)) return;
      clearTimeout(run.giveUpTimer);
      const kept = run.buffer.drain();
      for (const frame of kept) sendFrame(run, socket, frame);
      log(`reconnected on attempt ${attempt}; sent ${kept.length} kept frames, ${run.buffer.dropped} dropped`);
      if (run === latestRun) setStatus('listening', TEXTS.listening);
    } catch (error) {
      if (error === ABORTED || run.state.kind !== 'reconnecting') return;
      log(`reconnect attempt ${attempt} failed: ${limitServiceText(failureText(error))}`);
      const failed = run.socket;
      run.socket = null;
      if (connected === run) connected = null;
      failed?.close();
      move(run, { type: 'retry-failed' });
      scheduleRetry(run);
    }
  };

  const giveUp = (run: Run) => {
    const state = run.state;
    if (state.kind !== 'reconnecting') return;
    move(run, { type: 'gave-up' });
    log(`reconnect gave up after ${state.attempt} attempts`);
    if (run === latestRun) setStatus('error', TEXTS.disconnected);
    void cleanup(run).then(restoreQuietly);
  };

  /** Throws when the run must not go on to its next start step. */
  const checkRun = (run: Run) => {
    const state = run.state;
    if (state.kind !== 'starting') throw ABORTED;
    if (state.failure !== null) throw state.failure;
  };

  const startRecognition = async (): Promise<void> => {
    if (status.value !== 'idle' && status.value !== 'error') return;
    if (!view.user.value) {
      setStatus('error', TEXTS.signInFirst);
      return;
    }
    const current = settings.settings.value;
    const previous = latestRun;
    const run: Run = {
      state: FIRST_RUN_STATE,
      socket: null,
      subscriptions: [],
      startup: null,
      buffer: new FrameBuffer(),
      recent: [],
      captured: 0,
      sent: 0,
      wentLive: false,
      retryTimer: undefined,
      giveUpTimer: undefined,
      elapsedTimer: undefined,
    };
    latestRun = run;
    batch(() => {
      setStatus('connecting', TEXTS.connecting);
      partial.value = '';
      sentFrames.value = 0;
    });
    seenSentenceIds.clear();
    log(`start cloud speech translation source=${current.sourceLanguage} target=${current.targetLanguage}`);
    if (previous && previous.state.kind !== 'ended') {
      // An earlier run can still hold a connection or a pending stop; it ends here, without
      // touching the capture, which the new run is about to claim.
      if (grace?.run === previous) clearGrace();
      void cleanup(previous);
    }

    try {
      const supported = await host.invoke('capture_supported');
      checkRun(run);
      if (!supported) throw new Error(TEXTS.captureUnsupported);

      const answer = await fetchTicket(current);
      checkRun(run);

      await openSpeechSocket(run, current.serverUrl, answer?.ticket);
      checkRun(run);

      log('cloud speech stream ready audio=pcm16/16000');
      subscribe(run);
      await host.invoke('start_system_audio');
      checkRun(run);

      setStatus('listening', TEXTS.listening);
      move(run, { type: 'capture-started' });
      run.wentLive = true;
      transcripts?.begin(current);
      sound.begin();
      const since = Date.now();
      elapsedSeconds.value = 0;
      run.elapsedTimer = setInterval(() => {
        if (run === latestRun) elapsedSeconds.value = Math.floor((Date.now() - since) / 1000);
      }, ELAPSED_TICK_MS);
      await windows.showOverlay();
      log('system audio capture started; listening');
    } catch (error) {
      // A stop asked for meanwhile ends the run itself.
      if (error === ABORTED || stopAsked(run.state)) return;
      const text = failureText(error);
      // Host failures can carry the service's own text.
      log(`start failed: ${limitServiceText(text)}`);
      await cleanup(run);
      if (run === latestRun) setStatus('error', text);
    }
  };

  const stopRecognition = async (withGrace = true): Promise<void> => {
    // A start on its way is stopped too, also before it has a connection.
    const latestKind = latestRun?.state.kind;
    const run = connected ?? (latestKind === 'starting' || latestKind === 'reconnecting' ? latestRun : null);
    if (!run) {
      await windows.restoreMainWindow();
      return;
    }
    if (run.state.kind === 'reconnecting') {
      move(run, { type: 'stop-requested' });
      log('stop while reconnecting');
      await cleanup(run);
      if (run !== latestRun) return;
      await restoreQuietly();
      setStatus('idle', TEXTS.stopped);
      return;
    }
    move(run, { type: 'stop-requested' });
    settleStartup(run, ABORTED);
    setStatus('stopping', TEXTS.stopping);
    await stopCapture();
    const state = run.state;
    if (state.kind !== 'stopping' || run !== latestRun) return;
    // The end message goes once per connection, and only while the connection is open.
    if (connected === run && isOpen(run.socket) && !state.awaitingFinal) {
      move(run, { type: 'end-sent' });
      run.socket.send(END_MESSAGE);
    }
    // Nothing was said yet that the service could still finish: a start ends at once.
    const graceMs = withGrace && !state.duringStart ? STOP_GRACE_MS : 0;
    clearGrace();
    grace = {
      run,
      timer: setTimeout(() => {
        grace = null;
        void finishStopByTimer(run);
      }, graceMs),
    };
  };

  // The overlay's buttons both ask for a stop with the grace period.
  const onOverlayRequest = () => {
    stopRecognition(true).catch((error: unknown) => console.error('stop failed:', error));
  };
  const unlistenStop = host.listen('overlay:stop', onOverlayRequest);
  const unlistenReturn = host.listen('overlay:return', onOverlayRequest);
  // The user closed the main window during a run: the subtitles come back rather than no window.
  const unlistenClosed = host.listen('main:closed', () => {
    if (status.value !== 'listening' && status.value !== 'reconnecting') return;
    windows.revealOverlay().catch((error: unknown) => console.error('showing the overlay failed:', error));
  });

  return {
    status,
    statusText,
    partial,
    items,
    sentFrames,
    level: sound.level,
    notice,
    elapsedSeconds,
    balanceExhausted,
    startRecognition,
    stopRecognition,
    clearHistory() {
      items.value = [];
    },
    restoreHistory(earlier) {
      const oldest = items.value.at(-1)?.id ?? Number.POSITIVE_INFINITY;
      const older = earlier.filter((item) => item.id < oldest);
      // Every change is broadcast to the overlay: nothing restored, nothing changed.
      if (older.length > 0) items.value = [...items.value, ...older].slice(0, HISTORY_LIMIT);
    },
    showOverlay: windows.showOverlay,
    revealOverlay: windows.revealOverlay,
    restoreMainWindow: windows.restoreMainWindow,
    async dispose() {
      unlistenStop();
      unlistenReturn();
      unlistenClosed();
      stopBroadcast();
      await stopRecognition(false);
    },
  };
}
