// The run itself: start, stop, release and failure. It is the only owner of a run's parts: it
// opens the speech connection, hands a lost one to reconnecting, feeds the history, the sound
// watch and the transcript, places the windows, and moves the status everyone reads.

import { batch, signal, type ReadonlySignal } from '@preact/signals';
import type { Host, Unlisten } from '../bridge';
import type { DesktopSettings, SettingsStore } from '../settings/settings';
import type { TranscriptRecorder } from '../transcripts/transcripts';
import { ABORTED, fetchTicket, openConnection, type ConnectionOwner, type SpeechConnection } from './connection';
import { FrameBuffer } from './frame-buffer';
import type { History } from './history';
import { connectionStep, FIRST_RUN_STATE, nextRunState, stopAsked, type RunEvent, type RunState } from './lifecycle';
import { createReconnect, type Reconnect, type ReconnectDeps } from './reconnect';
import type { SoundWatch } from './sound-watch';
import { limitServiceText, type SocketFactory } from './speech-protocol';
import type { RunStatus, RunView } from './status';
import { failureText, TEXTS } from './texts';
import type { WindowPlacement } from './windows';

export const STOP_GRACE_MS = 15000;
export const ELAPSED_TICK_MS = 1000;

export interface RecognitionDeps {
  host: Host;
  settings: SettingsStore;
  /** A run needs a signed-in user. */
  signedIn(): boolean;
  connect: SocketFactory;
  status: RunStatus;
  history: History;
  sound: SoundWatch;
  windows: WindowPlacement;
  transcripts?: Pick<TranscriptRecorder, 'begin'> | undefined;
  /** Called after a run that reached "listening" is released, so the balance can be read again. */
  onRunEnded?: (() => void) | undefined;
}

/**
 * One start of recognition and everything it acquired. Handlers and timers hold their own run,
 * so whatever an old run does late only ever touches that run, never a newer one.
 */
class Run {
  state: RunState = FIRST_RUN_STATE;
  /** The connection of the run: the one being set up, the live one, or the last one. */
  connection: SpeechConnection | null = null;
  readonly subscriptions: Unlisten[] = [];
  /** Frames waiting for a connection; sent before any newer frame once one is ready. */
  readonly buffer = new FrameBuffer();
  captured = 0;
  sent = 0;
  wentLive = false;
  /** Made when the connection is first lost. */
  reconnect: Reconnect | null = null;
  elapsedTimer: ReturnType<typeof setInterval> | undefined;

  move(event: RunEvent): void {
    this.state = nextRunState(this.state, event);
  }

  /** Throws when the run must not go on to its next start step. */
  check(): void {
    if (this.state.kind !== 'starting') throw ABORTED;
    if (this.state.failure !== null) throw this.state.failure;
  }

  /**
   * A captured frame: sent at once on an open connection with nothing kept before it, else kept
   * for the next connection while the run is live. Answers how many frames were sent.
   */
  take(frame: number[]): number {
    this.captured += 1;
    const kind = this.state.kind;
    const connection = this.connection;
    if (kind !== 'reconnecting' && this.buffer.size === 0 && connection?.isOpen()) {
      return this.send(connection, [new Uint8Array(frame)]);
    }
    // Kept for the next connection: a closing one is about to be replaced.
    if (kind === 'live' || kind === 'reconnecting') this.buffer.push(new Uint8Array(frame));
    return 0;
  }

  /** Gives the connection up and answers it. */
  dropConnection(): SpeechConnection | null {
    const dropped = this.connection;
    this.connection = null;
    dropped?.drop();
    return dropped;
  }

  /**
   * Gives up a lost connection; the frames it still held back never reached the service, so they
   * go again first. Answers how many frames went back.
   */
  dropLost(): number {
    const unsent = this.dropConnection()?.unsent() ?? [];
    if (unsent.length > 0) this.buffer.prepend(unsent);
    this.sent -= unsent.length;
    return unsent.length;
  }

  /** Sends the kept frames on the new connection; answers how many. */
  sendKept(connection: SpeechConnection): number {
    return this.send(connection, this.buffer.drain());
  }

  get summary(): string {
    return `frames captured=${this.captured} sent=${this.sent} dropped=${this.buffer.dropped + this.buffer.size}`;
  }

  private send(connection: SpeechConnection, frames: Uint8Array<ArrayBuffer>[]): number {
    for (const frame of frames) connection.send(frame);
    this.sent += frames.length;
    return frames.length;
  }
}

/** The session's runs: one live speech-translation stream at a time. */
export class Recognition {
  /** Frames sent in the latest run. */
  readonly sentFrames: ReadonlySignal<number>;
  /** Whole seconds since the latest run began listening; 0 outside a run. */
  readonly elapsedSeconds: ReadonlySignal<number>;
  private readonly sent = signal(0);
  private readonly elapsed = signal(0);
  /** The run of the most recent start; only it may stop the capture or change the status. */
  private latest: Run | null = null;
  private grace: { run: Run; timer: ReturnType<typeof setTimeout> } | null = null;

  constructor(private readonly deps: RecognitionDeps) {
    this.sentFrames = this.sent;
    this.elapsedSeconds = this.elapsed;
  }

  async start(): Promise<void> {
    const { status, settings } = this.deps;
    if (status.status.value !== 'idle' && status.status.value !== 'error') return;
    if (!this.deps.signedIn()) {
      status.show({ kind: 'failed', text: TEXTS.signInFirst });
      return;
    }
    const current = settings.settings.value;
    const previous = this.latest;
    const run = new Run();
    this.latest = run;
    batch(() => {
      status.show({ kind: 'starting' });
      this.deps.history.beginRun();
      this.sent.value = 0;
    });
    this.log(`start cloud speech translation source=${current.sourceLanguage} target=${current.targetLanguage}`);
    if (previous && previous.state.kind !== 'ended') {
      // An earlier run can still hold a connection or a pending stop; it ends here, without
      // touching the capture, which the new run is about to claim.
      if (this.grace?.run === previous) this.clearGrace();
      void this.release(previous);
    }
    try {
      await this.connectFirst(run, current);
      await this.goLive(run, current);
    } catch (error) {
      // A stop asked for meanwhile ends the run itself.
      if (error === ABORTED || stopAsked(run.state)) return;
      const text = failureText(error);
      // Host failures can carry the service's own text.
      this.log(`start failed: ${limitServiceText(text)}`);
      await this.release(run);
      this.show(run, { kind: 'failed', text });
    }
  }

  async stop(withGrace = true): Promise<void> {
    // A start on its way is stopped too, also before it has a connection.
    const latest = this.latest;
    const kind = latest?.state.kind;
    const linked = latest?.connection?.linked === true;
    const run = linked || kind === 'starting' || kind === 'reconnecting' ? latest : null;
    if (!run) {
      await this.deps.windows.restoreMainWindow();
      return;
    }
    if (run.state.kind === 'reconnecting') {
      await this.stopReconnecting(run);
      return;
    }
    run.move({ type: 'stop-requested' });
    run.connection?.settle(ABORTED);
    this.show(run, { kind: 'stopping', closed: false });
    await this.stopCapture();
    const state = run.state;
    if (state.kind !== 'stopping' || run !== this.latest) return;
    // The end message goes once per connection, and only while the connection is open.
    const connection = run.connection;
    if (connection?.linked && connection.isOpen() && !state.awaitingFinal) {
      run.move({ type: 'end-sent' });
      connection.sendEnd();
    }
    // Nothing was said yet that the service could still finish: a start ends at once.
    const graceMs = withGrace && !state.duringStart ? STOP_GRACE_MS : 0;
    this.clearGrace();
    const timer = setTimeout(() => {
      this.grace = null;
      void this.finishStopByTimer(run);
    }, graceMs);
    this.grace = { run, timer };
  }

  /** Capture possible, a ticket, and a connection whose service is ready. */
  private async connectFirst(run: Run, current: DesktopSettings): Promise<void> {
    const supported = await this.deps.host.invoke('capture_supported');
    run.check();
    if (!supported) throw new Error(TEXTS.captureUnsupported);
    const answer = await fetchTicket(this.deps.host, current);
    run.check();
    await this.openFor(run, current.serverUrl, answer?.ticket);
    run.check();
  }

  private async goLive(run: Run, current: DesktopSettings): Promise<void> {
    this.log('cloud speech stream ready audio=pcm16/16000');
    this.subscribe(run);
    await this.deps.host.invoke('start_system_audio');
    run.check();
    this.show(run, { kind: 'listening' });
    run.move({ type: 'capture-started' });
    run.wentLive = true;
    this.deps.transcripts?.begin(current);
    this.deps.sound.begin();
    const since = Date.now();
    this.elapsed.value = 0;
    run.elapsedTimer = setInterval(() => {
      if (run === this.latest) this.elapsed.value = Math.floor((Date.now() - since) / 1000);
    }, ELAPSED_TICK_MS);
    await this.deps.windows.showOverlay();
    this.log('system audio capture started; listening');
  }

  /** Opens a connection for the run and waits until the service is ready or the run ends. */
  private async openFor(run: Run, serverUrl: string, ticket: string | undefined): Promise<SpeechConnection> {
    const connection = openConnection(this.deps.connect, serverUrl, ticket, this.ownerOf(run));
    run.connection = connection;
    await connection.ready;
    return connection;
  }

  private ownerOf(run: Run): ConnectionOwner {
    return {
      step: () => connectionStep(run.state),
      move: (event) => run.move(event),
      log: (message) => this.log(message),
      unparsable: (reason) => {
        if (run === this.latest) this.deps.status.showUnreadable(reason);
      },
      serviceError: (text) => {
        this.show(run, { kind: 'failed', text });
        this.fail(run, text);
      },
      result: (message) => this.deps.history.take(message),
      final: () => {
        if (run.state.kind === 'stopping' && run.state.awaitingFinal) void this.finishStopByFinal(run);
      },
      socketError: () => {
        if (run.state.kind === 'live') this.lose(run, 'connection error');
        else if (run.connection?.linked && run.state.kind !== 'reconnecting') {
          this.show(run, { kind: 'failed', text: TEXTS.connectionFailed });
        }
      },
      closed: (code) => this.connectionClosed(run, code),
    };
  }

  /** The connection the run counted on closed without a stop that expected it. */
  private connectionClosed(run: Run, code: number): void {
    if (run.state.kind === 'live') {
      this.lose(run, `close code=${code}`);
    } else if (run.state.kind === 'reconnecting') {
      run.connection?.settle(new Error(TEXTS.disconnected));
    } else if (this.deps.status.view.value.kind === 'stopping') {
      this.deps.status.showClosedWhileStopping();
    } else {
      this.show(run, { kind: 'failed', text: TEXTS.disconnected });
      this.fail(run, TEXTS.disconnected);
    }
  }

  private subscribe(run: Run): void {
    const { host } = this.deps;
    run.subscriptions.push(
      host.listen('audio-frame', (frame) => this.frame(run, frame)),
      host.listen('audio-error', (payload) => {
        const text = String(payload);
        this.show(run, { kind: 'failed', text });
        run.connection?.unlink();
        run.connection?.close();
        this.fail(run, text);
      }),
    );
  }

  private frame(run: Run, frame: number[]): void {
    if (run === this.latest) this.deps.sound.frame(frame);
    this.count(run, run.take(frame));
  }

  /** The latest run's frames sent are what the main window counts. */
  private count(run: Run, sent: number): void {
    if (sent !== 0 && run === this.latest) this.sent.value += sent;
  }

  private lose(run: Run, cause: string): void {
    run.reconnect ??= createReconnect(this.reconnectDeps(run));
    run.reconnect.lose(cause);
  }

  private reconnectDeps(run: Run): ReconnectDeps {
    return {
      state: () => run.state,
      move: (event) => run.move(event),
      log: (message) => this.log(message),
      dropLost: () => {
        this.count(run, -run.dropLost());
        return run.buffer.size;
      },
      connect: async () => {
        const current = this.deps.settings.settings.value;
        const answer = await fetchTicket(this.deps.host, current);
        if (run.state.kind !== 'reconnecting') return false;
        const connection = await this.openFor(run, current.serverUrl, answer?.ticket);
        // The wait may have ended the run; the compiler cannot see that.
        return (run.state as RunState).kind === 'live' && connection.isOpen();
      },
      dropFailed: () => void run.dropConnection(),
      lost: () => this.show(run, { kind: 'reconnecting' }),
      reconnected: (attempt) => {
        const kept = run.sendKept(run.connection!);
        this.count(run, kept);
        this.log(`reconnected on attempt ${attempt}; sent ${kept} kept frames, ${run.buffer.dropped} dropped`);
        this.show(run, { kind: 'listening' });
      },
      gaveUp: () => {
        this.show(run, { kind: 'failed', text: TEXTS.disconnected });
        void this.release(run).then(this.restoreQuietly);
      },
    };
  }

  /**
   * A stream failure (service error, unexpected close, capture error). The status was already
   * set. A running capture must not go on unseen: a run past its start is released and the
   * main window comes back; a start still on its way fails at its next step.
   */
  private fail(run: Run, text: string): void {
    const before = run.state.kind;
    run.move({ type: 'stream-failed', text });
    if (before === 'stopping') {
      // The last sentence will not come: the stop ends now and the failure stays on screen.
      if (this.grace?.run === run) this.clearGrace();
      void this.release(run).then(this.restoreQuietly);
    } else if (before === 'live' || before === 'reconnecting') {
      void this.release(run).then(this.restoreQuietly);
    }
  }

  /**
   * Releases what the run holds. The run stops being current at once, so a stop asked for while
   * the capture is being stopped finds nothing to stop. Capture is stopped only for the latest
   * run: it may belong to a newer one.
   */
  private async release(run: Run): Promise<void> {
    run.move({ type: 'released' });
    run.connection?.settle(ABORTED);
    run.reconnect?.end();
    clearInterval(run.elapsedTimer);
    run.connection?.unlink();
    if (run === this.latest) {
      // No "识别中…" line may outlive its run.
      this.deps.history.clearPartial();
      this.elapsed.value = 0;
      this.deps.sound.end();
      await this.stopCapture();
    }
    const subscribed = run.subscriptions.length > 0;
    for (const unlisten of run.subscriptions.splice(0)) unlisten();
    run.connection?.close();
    if (subscribed) {
      this.log(`run ended: ${run.summary}`);
    }
    if (run.wentLive) {
      run.wentLive = false;
      this.deps.onRunEnded?.();
    }
  }

  private async stopReconnecting(run: Run): Promise<void> {
    run.move({ type: 'stop-requested' });
    this.log('stop while reconnecting');
    await this.release(run);
    if (run !== this.latest) return;
    await this.restoreQuietly();
    this.show(run, { kind: 'stopped' });
  }

  private async finishStopByTimer(run: Run): Promise<void> {
    if (run.state.kind === 'ended') return;
    await this.release(run);
    if (run !== this.latest) return;
    this.show(run, { kind: 'stopped' });
    await this.restoreQuietly();
  }

  private async finishStopByFinal(run: Run): Promise<void> {
    if (this.grace?.run === run) this.clearGrace();
    await this.release(run);
    if (run !== this.latest) return;
    await this.restoreQuietly();
    this.show(run, { kind: 'stopped' });
  }

  /** Only the latest run changes what the user is told. */
  private show(run: Run, view: RunView): void {
    if (run === this.latest) this.deps.status.show(view);
  }

  private clearGrace(): void {
    if (this.grace) clearTimeout(this.grace.timer);
    this.grace = null;
  }

  private readonly restoreQuietly = () =>
    this.deps.windows
      .restoreMainWindow()
      .catch((error: unknown) => console.error('bringing the main window back failed:', error));

  private async stopCapture(): Promise<void> {
    try {
      await this.deps.host.invoke('stop_system_audio');
    } catch {
      // Stopping is best effort; the host's flag is cleared whatever the answer.
    }
  }

  private log(message: string): void {
    this.deps.host.invoke('client_log', { message }).catch(() => undefined);
  }
}
