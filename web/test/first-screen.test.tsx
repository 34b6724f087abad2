import fs from 'node:fs';
import path from 'node:path';
import { render } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { loaderScript, scriptAfterFirstFrame } from '../first-paint';
import { takeOver } from '../src/app/first-screen';
import { createMainApp } from '../src/app/main-app';
import { FakeShell } from '../src/bridge/fake';
import { MainView } from '../src/views/main/MainView';
import { OverlayView } from '../src/views/overlay/OverlayView';
import { MemoryStorage } from './helpers';

// The main window's first screen is written into index.html so that it shows before the script
// runs; the script then renders into the same element.
const page = fs.readFileSync(path.join(__dirname, '..', 'index.html'), 'utf8');

/** The markup of an element's children without the whitespace and comments between tags. */
function normalised(element: Element): string {
  const copy = element.cloneNode(true) as Element;
  const walk = (node: Node) => {
    for (const child of [...node.childNodes]) {
      if (child.nodeType === Node.COMMENT_NODE || (child.nodeType === Node.TEXT_NODE && !child.textContent?.trim())) {
        child.remove();
      } else {
        walk(child);
      }
    }
  };
  walk(copy);
  return copy.innerHTML;
}

/** A root element holding index.html's first screen. */
function rootFromPage(): HTMLElement {
  const parsed = new DOMParser().parseFromString(page, 'text/html');
  const root = document.createElement('div');
  root.innerHTML = normalised(parsed.getElementById('root')!);
  document.body.append(root);
  return root;
}

/** The main view's first render: the sign-in check has not answered yet. */
function mainApp() {
  const shell = new FakeShell();
  shell.handle('desktop_session', () => new Promise(() => undefined));
  return createMainApp(shell.host('main'), new MemoryStorage());
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the first screen in the document', () => {
  it('is what the main view renders while the sign-in is checked', () => {
    const fresh = document.createElement('div');
    render(<MainView app={mainApp()} />, fresh);
    expect(fresh.textContent).toContain('正在检查登录状态');
    expect(normalised(rootFromPage())).toBe(normalised(fresh));
  });

  it.each([
    ['main', () => <MainView app={mainApp()} />],
    ['overlay', () => <OverlayView host={new FakeShell().host('overlay')} />],
  ])('is taken over by the %s view without a trace', (_, view) => {
    const fresh = document.createElement('div');
    render(view(), fresh);
    const root = rootFromPage();
    takeOver(root, view());
    expect(root.innerHTML).toBe(fresh.innerHTML);
    // The view's handlers are on the elements it took over.
    expect(root.querySelectorAll('button').length).toBe(fresh.querySelectorAll('button').length);
  });
});

describe('the script loader', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  /** Runs the loader in a window with the label and visibility given; returns what it did. */
  function runLoader(label: string | undefined, visibility: 'visible' | 'hidden') {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    const appended: HTMLScriptElement[] = [];
    const root = document.createElement('div');
    root.innerHTML = '<main>first screen</main>';
    const fakeDocument = {
      visibilityState: visibility,
      getElementById: (id: string) => (id === 'root' ? root : null),
      createElement: (name: string) => document.createElement(name),
      head: { appendChild: (script: HTMLScriptElement) => appended.push(script) },
    };
    const fakeWindow = { __PARLIVO__: label === undefined ? undefined : { label } };
    const run = new Function('window', 'document', 'requestAnimationFrame', 'setTimeout', loaderScript('./assets/page.js', 250));
    run(fakeWindow, fakeDocument, (callback: FrameRequestCallback) => frames.push(callback), setTimeout);
    const frame = () => frames.splice(0).forEach((callback) => callback(0));
    return { appended, frame, root };
  }

  it.each([
    ['overlay', 'visible'],
    ['main', 'hidden'],
  ] as const)('loads the module at once in the %s window when it is %s', (label, visibility) => {
    const { appended, root } = runLoader(label, visibility);
    expect(appended).toHaveLength(1);
    expect(appended[0]!.type).toBe('module');
    expect(appended[0]!.getAttribute('src')).toBe('./assets/page.js');
    // Only the overlay drops the main window's first screen, before anything is painted.
    expect(root.textContent).toBe(label === 'overlay' ? '' : 'first screen');
  });

  it('loads it in a drawn main window after two frames, once', () => {
    const { appended, frame } = runLoader('main', 'visible');
    expect(appended).toHaveLength(0);
    frame();
    expect(appended).toHaveLength(0);
    frame();
    expect(appended).toHaveLength(1);
    vi.advanceTimersByTime(1000);
    expect(appended).toHaveLength(1);
  });

  it('loads it at the deadline when no frame comes', () => {
    const { appended } = runLoader(undefined, 'visible');
    vi.advanceTimersByTime(249);
    expect(appended).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(appended).toHaveLength(1);
  });

  it('replaces the module tag the build writes', () => {
    const plugin = scriptAfterFirstFrame();
    const transform = plugin.transformIndexHtml as { handler: (html: string) => string };
    const built = '<head><script type="module" crossorigin src="./assets/index-1.js"></script>\n</head><body><div id="root"></div></body>';
    const html = transform.handler(built);
    expect(html).not.toContain('type="module"');
    expect(html).toContain('"./assets/index-1.js"');
    expect(html.indexOf('<script>')).toBeGreaterThan(html.indexOf('<div id="root">'));
    expect(() => transform.handler('<body></body>')).toThrow(/module script/);
  });
});
