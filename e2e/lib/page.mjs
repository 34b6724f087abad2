// Small page actions for whole-program tests, run inside the app's pages through WebDriver.
import { waitFor } from './harness.mjs';

/** Types into a field the way a user does, so the page's input handlers run. */
export async function fill(app, label, selector, value) {
  const ok = await app.exec(label, `
    const field = document.querySelector(arguments[0]);
    if (!field) return false;
    const proto = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, arguments[1]);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
    return true;`, selector, value);
  if (!ok) throw new Error(`no field ${selector} in ${label}`);
}

/** Clicks the first button whose text is exactly `text`. */
export async function clickButton(app, label, text) {
  const ok = await app.exec(label, `
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
    if (!button || button.disabled) return false;
    button.click();
    return true;`, text);
  if (!ok) throw new Error(`no enabled button "${text}" in ${label}`);
}

export function bodyText(app, label) {
  return app.exec(label, 'return document.body.innerText;');
}

/** Points the page at a service address and reloads it, as a user with that setting would start. */
export async function useService(app, url) {
  await app.exec('main', `
    const key = 'parlivo-desktop-settings-v2';
    const settings = JSON.parse(localStorage.getItem(key) || '{}');
    settings.serverUrl = arguments[0];
    localStorage.setItem(key, JSON.stringify(settings));
    window.__e2eBeforeReload = true;`, url);
  await app.exec('main', 'location.reload();');
  // Until the new page runs, a step could still read the old one and act on it as it goes away.
  await waitFor(() => app.exec('main', 'return !window.__e2eBeforeReload && document.readyState === "complete";'),
    { what: 'the page reloaded' });
  await scriptRunning(app);
}

/**
 * Waits until the main page's script runs. The first screen is in the document and drawn before
 * the script is loaded; its buttons do nothing until the script has taken it over.
 */
export function scriptRunning(app) {
  return waitFor(() => app.exec('main', 'return !!window.__parlivoBridge;'), { what: 'the page\'s script' });
}
