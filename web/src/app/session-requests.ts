import type { Host } from '../bridge';
import type { Session } from '../session/session';

/**
 * The requests other windows make of the session: the overlay's buttons, and the main window's
 * close during a run. Returns the function that stops listening.
 */
export function listenForSessionRequests(host: Host, session: Session): () => void {
  // The overlay's buttons both ask for a stop with the grace period.
  const onOverlayRequest = () => {
    session.stopRecognition(true).catch((error: unknown) => console.error('stop failed:', error));
  };
  const unlistenStop = host.listen('overlay:stop', onOverlayRequest);
  const unlistenReturn = host.listen('overlay:return', onOverlayRequest);
  // The user closed the main window during a run: the subtitles come back rather than no window.
  const unlistenClosed = host.listen('main:closed', () => {
    const status = session.status.value;
    if (status !== 'listening' && status !== 'reconnecting') return;
    session.revealOverlay().catch((error: unknown) => console.error('showing the overlay failed:', error));
  });
  return () => {
    unlistenStop();
    unlistenReturn();
    unlistenClosed();
  };
}
