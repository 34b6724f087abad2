import type { Plugin } from 'vite';

/** How long a page that is drawn waits for its first frames before it loads its script anyway. */
export const FIRST_FRAME_WAIT_MS = 250;

/**
 * The classic script that loads the page's module `src`: at once in the overlay (whose page
 * drops the main window's first screen before anything is painted) and in a window that is not
 * drawn (the main window when the app starts into the tray), and otherwise after the first two
 * frames, so that the first screen written into index.html is painted before the module is
 * compiled and run. A window that gets no frames loads it at the deadline.
 */
export function loaderScript(src: string, waitMs = FIRST_FRAME_WAIT_MS): string {
  return `(function (src, waitMs) {
  var loaded = false;
  function load() {
    if (loaded) return;
    loaded = true;
    var script = document.createElement('script');
    script.type = 'module';
    script.crossOrigin = '';
    script.src = src;
    document.head.appendChild(script);
  }
  var page = window.__PARLIVO__;
  if (page && page.label === 'overlay') {
    var root = document.getElementById('root');
    if (root) root.replaceChildren();
    load();
  } else if (document.visibilityState !== 'visible') {
    load();
  } else {
    requestAnimationFrame(function () { requestAnimationFrame(load); });
    setTimeout(load, waitMs);
  }
})(${JSON.stringify(src)}, ${waitMs});`;
}

const moduleTag = /<script type="module" crossorigin src="([^"]+)"><\/script>\s*/;

/**
 * Build step: the page's module script no longer stands between the window opening and its first
 * pixels. A module script in the document is fetched, compiled and run before the document
 * counts as parsed, and WebKit draws nothing before that (what it costs: docs/architecture.md,
 * Keeping it lean).
 */
export function scriptAfterFirstFrame(): Plugin {
  return {
    name: 'parlivo-script-after-first-frame',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const tag = moduleTag.exec(html);
        if (!tag) throw new Error("index.html: the page's module script was not found");
        return html.replace(tag[0], '').replace('</body>', `<script>${loaderScript(tag[1]!)}</script>\n</body>`);
      },
    },
  };
}
