import { useEffect, useMemo } from 'preact/hooks';
import type { Host } from '../../bridge';
import { breakLines, createOverlay } from '../../overlay/overlay';

const PRIMARY_BUTTON = 0;

/** The subtitle overlay: the newest translations and the partial line, over the desktop. */
export function OverlayView({ host }: { host: Host }) {
  const overlay = useMemo(() => createOverlay(host), [host]);
  useEffect(() => () => overlay.dispose(), [overlay]);

  useEffect(() => {
    const html = document.documentElement;
    html.classList.add('overlay-html');
    document.body.classList.add('overlay-body');
    return () => {
      html.classList.remove('overlay-html');
      document.body.classList.remove('overlay-body');
    };
  }, []);

  const { partial, style, notice } = overlay.state.value;
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== PRIMARY_BUTTON) return;
    if (event.target instanceof Element && event.target.closest('button')) return;
    overlay.startDragging();
  };

  return (
    <div class="subtitle-overlay">
      <div
        class="overlay-surface"
        style={{
          '--subtitle-size': `${style.fontSize}px`,
          '--subtitle-bg': style.backgroundColor,
          '--subtitle-opacity': String(style.backgroundOpacity / 100),
        }}
        onMouseDown={onMouseDown}
      >
        <div class="overlay-actions">
          <button type="button" onClick={() => overlay.returnToMain()}>
            返回
          </button>
          <button type="button" class="stop" onClick={() => overlay.stop()}>
            停止
          </button>
        </div>
        {notice && <p class="overlay-notice">{notice}</p>}
        <div class="overlay-lines">
          {overlay.lines.value.map((line) => (
            <p key={line.item.id}>{breakLines(line.item.translation)}</p>
          ))}
          {partial !== '' && <p class="overlay-partial">{breakLines(partial)}</p>}
        </div>
      </div>
    </div>
  );
}
