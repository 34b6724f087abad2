import type { Monitor, PhysicalRect, PhysicalSize } from '../bridge';
import { REMEMBERED_PLACES, type MonitorKey, type OverlayPlace } from '../settings/preferences';

export const OVERLAY_BOTTOM_MARGIN = 36;
/** The smallest overlay the user can make by dragging its edges. */
export const OVERLAY_MIN_SIZE: PhysicalSize = { width: 480, height: 90 };

/** The monitor's usable part; the whole monitor when the host does not say. */
export function workArea(monitor: Monitor): PhysicalRect {
  return monitor.workArea ?? { position: monitor.position, size: monitor.size };
}

export function monitorKey(monitor: Monitor): MonitorKey {
  return { name: monitor.name, position: { ...monitor.position }, size: { ...monitor.size } };
}

function sameMonitor(key: MonitorKey, monitor: Monitor): boolean {
  return (
    key.name === monitor.name &&
    key.position.x === monitor.position.x &&
    key.position.y === monitor.position.y &&
    key.size.width === monitor.size.width &&
    key.size.height === monitor.size.height
  );
}

function inside(inner: PhysicalRect, outer: PhysicalRect): boolean {
  return (
    inner.position.x >= outer.position.x &&
    inner.position.y >= outer.position.y &&
    inner.position.x + inner.size.width <= outer.position.x + outer.size.width &&
    inner.position.y + inner.size.height <= outer.position.y + outer.size.height
  );
}

/**
 * Centred and 36 px above the bottom of the monitor's work area, so never under a taskbar or a
 * panel; as wide and high as the work area allows.
 */
export function centredPlace(monitor: Monitor, size: PhysicalSize): PhysicalRect {
  const area = workArea(monitor);
  const width = Math.min(size.width, area.size.width);
  const height = Math.min(size.height, area.size.height);
  // Math.round rounds halves upwards, as the placement wants.
  const x = area.position.x + Math.round((area.size.width - width) / 2);
  const y = Math.max(area.position.y, area.position.y + area.size.height - height - OVERLAY_BOTTOM_MARGIN);
  return { position: { x, y }, size: { width, height } };
}

/**
 * Where the overlay goes at a start: the place the user left it on a monitor that is still
 * there, the one used last first, as long as it lies inside that monitor's work area; else centred
 * on the main window's monitor. Nothing when no monitor is known.
 */
export function overlayPlacement(
  places: readonly OverlayPlace[],
  monitors: readonly Monitor[],
  mainMonitor: Monitor | null,
  size: PhysicalSize,
): PhysicalRect | null {
  for (const place of places) {
    const monitor = monitors.find((m) => sameMonitor(place.monitor, m));
    if (monitor && inside(place.rect, workArea(monitor))) return place.rect;
  }
  return mainMonitor ? centredPlace(mainMonitor, size) : null;
}

/** The monitor that holds the middle of this rectangle, if any. */
export function monitorOf(rect: PhysicalRect, monitors: readonly Monitor[]): Monitor | null {
  const x = rect.position.x + rect.size.width / 2;
  const y = rect.position.y + rect.size.height / 2;
  return (
    monitors.find(
      (m) => x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width && y < m.position.y + m.size.height,
    ) ?? null
  );
}

/** The places with this one first, replacing the earlier place on the same monitor. */
export function rememberPlace(places: readonly OverlayPlace[], monitor: Monitor, rect: PhysicalRect): OverlayPlace[] {
  const others = places.filter((place) => !sameMonitor(place.monitor, monitor));
  return [{ monitor: monitorKey(monitor), rect }, ...others].slice(0, REMEMBERED_PLACES);
}

export const sameRect = (a: PhysicalRect, b: PhysicalRect): boolean =>
  a.position.x === b.position.x &&
  a.position.y === b.position.y &&
  a.size.width === b.size.width &&
  a.size.height === b.size.height;
