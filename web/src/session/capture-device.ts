import { signal, type ReadonlySignal } from '@preact/signals';
import type { Host } from '../bridge';

/** The output device the host records while a capture runs, by its display name. */
export interface CaptureDevice {
  /** Empty while nothing is captured or the host did not name the device. */
  readonly name: ReadonlySignal<string>;
  dispose(): void;
}

/** Follows `audio-state`: the host names the device at the start and after every move. */
export function createCaptureDevice(host: Host): CaptureDevice {
  const name = signal('');
  const unlisten = host.listen('audio-state', (payload) => {
    name.value = payload.state === 'capturing' ? payload.device : '';
  });
  return { name, dispose: unlisten };
}
