import type { Host } from '../bridge';

export const OVERLAY_BOTTOM_MARGIN = 36;
export const OVERLAY_MISSING = '字幕窗口未创建';

/** Moves the user between the main window and the subtitle overlay. */
export interface WindowPlacement {
  /** Places the overlay centred near the bottom of the main window's monitor, shows it and hides the main window. */
  showOverlay(): Promise<void>;
  /** Hides the overlay and brings the main window back with the focus; `onRestored` runs in any case. */
  restoreMainWindow(): Promise<void>;
}

export function createWindowPlacement(host: Host, onRestored: () => void): WindowPlacement {
  // Showing the overlay and bringing the main window back each take several window calls; a
  // failure in the middle of a run can ask for one while the other is under way, so they run
  // one after the other in the order asked.
  let queue: Promise<unknown> = Promise.resolve();
  const inOrder = (operation: () => Promise<void>): Promise<void> => {
    const next = queue.then(operation, operation);
    queue = next.catch(() => undefined);
    return next;
  };

  return {
    showOverlay: () =>
      inOrder(async () => {
        const windows = await host.listWindows();
        if (!windows.some((w) => w.label === 'overlay')) throw new Error(OVERLAY_MISSING);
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
      }),
    restoreMainWindow: () =>
      inOrder(async () => {
        try {
          const windows = await host.listWindows();
          if (windows.some((w) => w.label === 'overlay')) await host.window('overlay').hide();
          const main = windows.some((w) => w.label === 'main') ? host.window('main') : host.currentWindow();
          await main.show();
          await main.setFocus();
        } finally {
          onRestored();
        }
      }),
  };
}
