import { render, type ComponentChild } from 'preact';

/**
 * Renders a view in place of the first screen that index.html carries (the web view paints that
 * one before the script is even loaded). Preact keeps children it did not render, so they go
 * first; both happen in one task, so no frame shows the element empty.
 */
export function takeOver(root: Element, view: ComponentChild) {
  root.replaceChildren();
  render(view, root);
}
