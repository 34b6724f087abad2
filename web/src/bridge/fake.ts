// A stand-in for the host in tests: scripted command answers, a small window table and the event
// bus, reachable both as a `Host` for code in the same process and through the wire format for a
// page in a browser. Everything that crosses it goes through JSON, as on the real bridge.

import { EventListeners, windowHandle, errorText, type Host, type WindowHandle } from './host';
import type {
  CommandArgs,
  CommandName,
  CommandResult,
  HostEvents,
  HostMessage,
  Monitor,
  OperationName,
  CommandMessage,
  EventMessage,
  OperationMessage,
  PageMessage,
  PhysicalPosition,
  PhysicalSize,
  Transcript,
  WindowInfo,
} from './protocol';

export type CommandHandler<K extends CommandName> = (
  args: CommandArgs<K>,
  from: string,
) => CommandResult<K> | Promise<CommandResult<K>>;

export interface FakeWindow {
  label: string;
  visible: boolean;
  position: PhysicalPosition;
  size: PhysicalSize;
  maximized: boolean;
  minimized: boolean;
  focused: boolean;
}

export interface RecordedCall {
  command: string;
  args: unknown;
  from: string;
}

export interface RecordedOperation {
  op: string;
  window: string;
  args: unknown;
  from: string;
}

export interface RecordedEvent {
  event: string;
  payload: unknown;
  target?: string;
  from: string;
}

type Sink = (message: HostMessage) => void;

const wireCopy = <T>(value: T): T =>
  value === undefined ? (null as T) : (JSON.parse(JSON.stringify(value)) as T);

/** A promise with its resolve and reject exposed, to hold a command's answer back. */
export function deferred<T>(): {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
} {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeShell {
  readonly windows = new Map<string, FakeWindow>();
  monitor: Monitor | null = {
    name: 'fake-monitor',
    position: { x: 0, y: 0 },
    size: { width: 1920, height: 1080 },
    scaleFactor: 1,
    workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } },
  };
  /** Every monitor; the main window's own (`monitor`) when this is empty. */
  monitors: Monitor[] = [];
  /** The overlay's click-through lock as the host holds it. */
  overlayLocked = false;
  readonly calls: RecordedCall[] = [];
  readonly operations: RecordedOperation[] = [];
  readonly emitted: RecordedEvent[] = [];

  private readonly handlers = new Map<string, (args: never, from: string) => unknown>();
  private readonly sinks = new Map<string, Set<Sink>>();

  constructor(labels: string[] = ['main', 'overlay']) {
    for (const label of labels) {
      this.windows.set(label, {
        label,
        visible: label === 'main',
        position: { x: 0, y: 0 },
        size: label === 'overlay' ? { width: 900, height: 220 } : { width: 960, height: 680 },
        maximized: false,
        minimized: false,
        focused: label === 'main',
      });
    }
    this.handle('client_log', () => null);
    this.handle('capture_supported', () => true);
    this.handle('start_system_audio', () => null);
    this.handle('stop_system_audio', () => null);
    this.handle('desktop_logout', () => null);
    this.handle('set_global_shortcuts', () => ({ taken: [], unsupported: [] }));
    this.handle('set_overlay_lock', ({ state }) => {
      this.overlayLocked = state === 'on';
      return { locked: this.overlayLocked };
    });
    let autostart = false;
    this.handle('autostart_status', () => ({ enabled: autostart }));
    this.handle('set_autostart', ({ state }) => {
      autostart = state === 'on';
      return { enabled: autostart };
    });
    this.handleTranscripts();
  }

  /** The host's transcripts, in memory; a sentence's time is its order in seconds. */
  readonly transcripts: Transcript[] = [];

  private handleTranscripts() {
    const find = (id: string) => {
      const transcript = this.transcripts.find((t) => t.id === id);
      if (!transcript) throw '找不到这条记录';
      return transcript;
    };
    this.handle('start_transcript', ({ sourceLanguage, targetLanguage, service }) => {
      const id = String(this.transcripts.length + 1);
      this.transcripts.push({ id, startedAt: Date.now(), sourceLanguage, targetLanguage, service, sentences: [] });
      return { id };
    });
    this.handle('append_transcript', ({ id, source, translation }) => {
      const { sentences } = find(id);
      const at = sentences.length * 1000;
      const previous = sentences.at(-1);
      if (previous) previous.end = at;
      sentences.push({ at, end: at + 3000, source, translation });
      return null;
    });
    this.handle('list_transcripts', () =>
      [...this.transcripts]
        .sort((a, b) => b.startedAt - a.startedAt)
        .map(({ sentences, ...header }) => ({
          ...header,
          sentenceCount: sentences.length,
          durationMs: sentences.at(-1)?.end ?? 0,
        })),
    );
    this.handle('read_transcript', ({ id }) => find(id));
    this.handle('delete_transcript', ({ id }) => {
      this.transcripts.splice(this.transcripts.indexOf(find(id)), 1);
      return null;
    });
    this.handle('delete_all_transcripts', () => {
      this.transcripts.splice(0);
      return null;
    });
    this.handle('export_transcript', () => null);
    this.handle('prune_transcripts', () => ({ removed: 0 }));
  }

  /** Scripts a command's answer. A handler that throws or rejects fails the call with that text. */
  handle<K extends CommandName>(command: K, handler: CommandHandler<K>): this {
    this.handlers.set(command, handler as (args: never, from: string) => unknown);
    return this;
  }

  /** Arguments of every call of one command so far, oldest first. */
  argsOf<K extends CommandName>(command: K): CommandArgs<K>[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args as CommandArgs<K>);
  }

  /** A page in this process, seen through the same interface as the real bridge. */
  host(label = 'main'): Host {
    const listeners = new EventListeners();
    this.connect(label, (message) => {
      if ('event' in message) listeners.deliver(message.event, message.payload);
    });
    const request = async (message: CommandMessage | OperationMessage): Promise<never> => {
      const reply = await this.answer(label, message);
      if (!reply.ok) throw reply.error;
      return reply.value as never;
    };
    let nextId = 1;
    const operate = (window: string, op: OperationName, args?: unknown) =>
      request({ id: nextId++, op, window, args: args ?? {} });
    return {
      label,
      invoke: (command, ...args) => request({ id: nextId++, cmd: command, args: args[0] ?? {} }),
      listen(event, handler) {
        listeners.add(event, handler);
        return () => listeners.remove(event, handler);
      },
      unlisten(event, handler) {
        listeners.remove(event, handler);
      },
      emit: (event, payload) => this.route(label, { event, payload }),
      emitTo: (target, event, payload) => this.route(label, { event, payload, target }),
      listWindows: () => operate(label, 'listWindows'),
      availableMonitors: () => operate(label, 'availableMonitors'),
      window: (target): WindowHandle => windowHandle(target, operate),
      currentWindow: (): WindowHandle => windowHandle(label, operate),
    };
  }

  /**
   * Serves a page that speaks the wire format (a page in a browser): returns the function that
   * takes the page's message texts; answers and events go to `send`.
   */
  connectWire(label: string, send: (message: HostMessage) => void): (text: string) => void {
    this.connect(label, send);
    return (text) => {
      const message = JSON.parse(text) as PageMessage;
      if ('id' in message) {
        void this.answer(label, message).then(send);
      } else if ('event' in message) {
        this.route(label, message);
      }
      // Listen reports only steer which pages the real host sends frequent events to.
    };
  }

  /** An event from the host itself (capture thread, tray) to every page. */
  hostEmit<E extends keyof HostEvents>(event: E, payload: HostEvents[E]): void {
    this.broadcast({ event, payload: wireCopy(payload) });
  }

  window(label: string): FakeWindow {
    const window = this.windows.get(label);
    if (!window) throw new Error(`no window ${label}`);
    return window;
  }

  private connect(label: string, sink: Sink): void {
    let set = this.sinks.get(label);
    if (!set) {
      set = new Set();
      this.sinks.set(label, set);
    }
    set.add(sink);
  }

  private broadcast(message: HostMessage, only?: string): void {
    for (const [label, sinks] of this.sinks) {
      if (only !== undefined && label !== only) continue;
      for (const sink of sinks) queueMicrotask(() => sink(message));
    }
  }

  private route(from: string, message: EventMessage): void {
    const payload = wireCopy(message.payload);
    this.emitted.push({ ...message, payload, from });
    this.broadcast({ event: message.event, payload }, message.target);
  }

  private async answer(
    from: string,
    message: CommandMessage | OperationMessage,
  ): Promise<{ id: number; ok: true; value: unknown } | { id: number; ok: false; error: string }> {
    const id = message.id;
    const args = wireCopy(message.args);
    try {
      let value: unknown;
      if ('cmd' in message) {
        this.calls.push({ command: message.cmd, args, from });
        const handler = this.handlers.get(message.cmd);
        if (!handler) throw `command ${message.cmd} not found`;
        value = await handler(args as never, from);
      } else {
        this.operations.push({ op: message.op, window: message.window, args, from });
        value = this.operate(message.window, message.op, args);
      }
      return { id, ok: true, value: wireCopy(value) };
    } catch (error) {
      return { id, ok: false, error: errorText(error) };
    }
  }

  private operate(label: string, op: string, args: unknown): unknown {
    if (op === 'listWindows') {
      return [...this.windows.values()].map((w): WindowInfo => ({ label: w.label, visible: w.visible }));
    }
    if (op === 'availableMonitors') {
      return this.monitors.length > 0 ? this.monitors : this.monitor ? [this.monitor] : [];
    }
    const window = this.windows.get(label);
    if (!window) throw `window ${label} not found`;
    switch (op) {
      case 'currentMonitor':
        return this.monitor;
      case 'outerPosition':
        return window.position;
      case 'outerSize':
        return window.size;
      case 'setPosition': {
        const { x, y } = args as PhysicalPosition;
        window.position = { x, y };
        return null;
      }
      case 'setSize': {
        const { width, height } = args as PhysicalSize;
        window.size = { width, height };
        return null;
      }
      case 'show':
        window.visible = true;
        window.minimized = false;
        return null;
      case 'hide':
        window.visible = false;
        return null;
      case 'setFocus':
        for (const other of this.windows.values()) other.focused = other === window;
        return null;
      case 'minimize':
        window.minimized = true;
        return null;
      case 'toggleMaximize':
        window.maximized = !window.maximized;
        return null;
      case 'close':
        // The host hides the main window instead of closing it.
        window.visible = false;
        return null;
      case 'startDragging':
        return null;
      default:
        throw `operation ${op} not allowed`;
    }
  }
}
