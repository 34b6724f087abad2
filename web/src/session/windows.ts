import type { Host, PhysicalRect } from '../bridge';
import type { PreferencesStore } from '../settings/preferences';
import { monitorOf, overlayPlacement, rememberPlace, sameRect } from './overlay-place';

export { OVERLAY_BOTTOM_MARGIN } from './overlay-place';
export const OVERLAY_MISSING = '字幕窗口未创建';

/** Moves the user between the main window and the subtitle overlay. */
export interface WindowPlacement {
  /**
   * Puts the overlay where the user left it on a monitor still there, or else centred near the
   * bottom of the main window's monitor's work area; shows it and hides the main window.
   */
  showOverlay(): Promise<void>;
  /** Shows the overlay where it is and hides the main window: back to the subtitles during a run. */
  revealOverlay(): Promise<void>;
  /**
   * Remembers where the user left the overlay, hides it and brings the main window back with the
   * focus; `onRestored` runs in any case.
   */
  restoreMainWindow(): Promise<void>;
}

export function createWindowPlacement(host: Host, preferences: PreferencesStore, onRestored: () => void): WindowPlacement {
  // Showing the overlay and bringing the main window back each take several window calls; a
  // failure in the middle of a run can ask for one while the other is under way, so they run
  // one after the other in the order asked.
  let queue: Promise<unknown> = Promise.resolve();
  const inOrder = (operation: () => Promise<void>): Promise<void> => {
    const next = queue.then(operation, operation);
    queue = next.catch(() => undefined);
    return next;
  };
  /** Where the overlay was put at the last start; a different place later is the user's. */
  let placed: PhysicalRect | null = null;

  const overlayExists = async () => (await host.listWindows()).some((w) => w.label === 'overlay');

  const rememberUsersPlace = async () => {
    if (!placed) return;
    const overlay = host.window('overlay');
    const [position, size, monitors] = await Promise.all([
      overlay.outerPosition(),
      overlay.outerSize(),
      host.availableMonitors(),
    ]);
    const rect = { position, size };
    const monitor = monitorOf(rect, monitors);
    if (!monitor || sameRect(rect, placed)) return;
    placed = rect;
    preferences.setPreference('overlayPlaces', rememberPlace(preferences.preferences.value.overlayPlaces, monitor, rect));
  };

  return {
    showOverlay: () =>
      inOrder(async () => {
        if (!(await overlayExists())) throw new Error(OVERLAY_MISSING);
        const overlay = host.window('overlay');
        const monitor = await host.window('main').currentMonitor();
        const size = await overlay.outerSize();
        const monitors = await host.availableMonitors().catch(() => []);
        const place = overlayPlacement(preferences.preferences.value.overlayPlaces, monitors, monitor, size);
        if (place) {
          if (place.size.width !== size.width || place.size.height !== size.height) await overlay.setSize(place.size);
          await overlay.setPosition(place.position);
        }
        placed = place;
        await overlay.show();
        await host.window('main').hide();
      }),
    revealOverlay: () =>
      inOrder(async () => {
        if (!(await overlayExists())) throw new Error(OVERLAY_MISSING);
        await host.window('overlay').show();
        await host.window('main').hide();
      }),
    restoreMainWindow: () =>
      inOrder(async () => {
        try {
          const windows = await host.listWindows();
          if (windows.some((w) => w.label === 'overlay')) {
            await rememberUsersPlace().catch((error: unknown) =>
              console.error('remembering the overlay\'s place failed:', error),
            );
            await host.window('overlay').hide();
          }
          const main = windows.some((w) => w.label === 'main') ? host.window('main') : host.currentWindow();
          await main.show();
          await main.setFocus();
        } finally {
          onRestored();
        }
      }),
  };
}
