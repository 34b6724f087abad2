import { computed, effect, type ReadonlySignal } from '@preact/signals';
import type { Host, HistoryItem, RecognitionStatus, SubtitleUpdate } from '../bridge';
import type { PreferencesStore } from '../settings/preferences';
import type { SettingsStore } from '../settings/settings';

/** The session's visible state, as the overlay receives it. */
export interface BroadcastSource {
  readonly items: ReadonlySignal<HistoryItem[]>;
  readonly partial: ReadonlySignal<string>;
  readonly status: ReadonlySignal<RecognitionStatus>;
  readonly statusText: ReadonlySignal<string>;
  readonly notice: ReadonlySignal<string>;
}

/**
 * Sends the whole `SubtitleUpdate` to the overlay at once and after every change of the session's
 * visible state, of the subtitle look or of the reading options. Returns the function that ends the broadcast.
 */
export function startSubtitleBroadcast(
  host: Host,
  settings: SettingsStore,
  source: BroadcastSource,
  preferences: PreferencesStore,
): () => void {
  // Separate computeds so that only a change of the subtitle look re-broadcasts, not a change
  // of the languages or the service address.
  const fontSize = computed(() => settings.settings.value.subtitleFontSize);
  const backgroundColor = computed(() => settings.settings.value.subtitleBackgroundColor);
  const backgroundOpacity = computed(() => settings.settings.value.subtitleBackgroundOpacity);
  const reading = computed(() => preferences.preferences.value.reading);

  // An overlay page that starts after the last change (the host may build the overlay a while
  // after the main page) asks for the state it missed.
  let last: SubtitleUpdate | null = null;
  const unlistenReady = host.listen('overlay:ready', () => {
    if (last) host.emitTo('overlay', 'subtitle:update', last);
  });

  const stop = effect(() => {
    const update: SubtitleUpdate = {
      items: source.items.value,
      partial: source.partial.value,
      status: source.status.value,
      statusText: source.statusText.value,
      notice: source.notice.value,
      style: {
        fontSize: fontSize.value,
        backgroundColor: backgroundColor.value,
        backgroundOpacity: backgroundOpacity.value,
      },
      reading: reading.value,
    };
    last = update;
    host.emit('subtitle:update', update);
  });
  return () => {
    stop();
    unlistenReady();
  };
}
