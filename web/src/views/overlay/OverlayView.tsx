import { useEffect, useMemo } from 'preact/hooks';
import type { Host } from '../../bridge';
import { breakLines, createOverlay, type Edge, type Overlay } from '../../overlay/overlay';

const PRIMARY_BUTTON = 0;
const EDGES: Edge[] = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'];

/** A thin strip along one edge (or a corner square): pressing it resizes the window. */
function EdgeHandle({ edge, overlay }: { edge: Edge; overlay: Overlay }) {
  // Screen coordinates stay put while the window changes under the pointer; the page's pixels
  // are logical, the window's physical.
  const physical = (event: MouseEvent) => [event.screenX * devicePixelRatio, event.screenY * devicePixelRatio] as const;
  // Mouse events rather than pointer events: after the window manager's move loop has taken a
  // release, the web view sends no pointerdown for the next press.
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== PRIMARY_BUTTON) return;
    event.preventDefault();
    event.stopPropagation();
    const onMove = (move: MouseEvent) => overlay.resizeTo(...physical(move));
    const onUp = () => {
      overlay.endResizing();
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
    void overlay.startResizing(edge, ...physical(event));
  };
  return <div class={`overlay-edge ${edge}`} onMouseDown={onMouseDown} />;
}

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
  const reading = overlay.reading.value;
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== PRIMARY_BUTTON) return;
    if (event.target instanceof Element && event.target.closest('button')) return;
    overlay.startDragging();
  };

  return (
    <div class="subtitle-overlay">
      {EDGES.map((edge) => (
        <EdgeHandle key={edge} edge={edge} overlay={overlay} />
      ))}
      <div
        class="overlay-surface"
        style={{
          '--subtitle-size': `${style.fontSize}px`,
          '--subtitle-bg': style.backgroundColor,
          '--subtitle-opacity': String(style.backgroundOpacity / 100),
          '--subtitle-color': reading.textColor,
        }}
        onMouseDown={onMouseDown}
      >
        <div class="overlay-actions">
          <button type="button" class="lock" onClick={() => overlay.lock()}>
            锁定
          </button>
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
            <p key={line.item.id}>
              {breakLines(line.item.translation)}
              {reading.bilingual && line.item.source !== '' && (
                <span class="overlay-source">{breakLines(line.item.source)}</span>
              )}
            </p>
          ))}
          {partial !== '' && <p class="overlay-partial">{breakLines(partial)}</p>}
        </div>
      </div>
    </div>
  );
}
