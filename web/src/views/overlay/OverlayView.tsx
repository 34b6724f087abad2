import { useEffect } from 'preact/hooks';
import type { Host } from '../../bridge';

/** The subtitle overlay's frame. The subtitles themselves arrive with the live session. */
export function OverlayView(_props: { host: Host }) {
  useEffect(() => {
    const html = document.documentElement;
    html.classList.add('overlay-html');
    document.body.classList.add('overlay-body');
    return () => {
      html.classList.remove('overlay-html');
      document.body.classList.remove('overlay-body');
    };
  }, []);
  return (
    <div class="subtitle-overlay">
      <div class="overlay-surface" />
    </div>
  );
}
