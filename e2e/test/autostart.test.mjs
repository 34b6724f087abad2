// Starting with the computer through the settings switch: the XDG autostart entry is written for
// the running program, read back by the next start, and removed again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { appBinary, freshProfile, waitFor } from '../lib/harness.mjs';
import { clickButton } from '../lib/page.mjs';
import { signIn, startWorld } from '../lib/world.mjs';

let world;
before(async () => {
  world = await startWorld();
});
after(async () => {
  await world?.stop();
});

const switchState = (app) =>
  app.exec('main', 'const input = document.querySelector(".autostart-setting input"); return input && !input.disabled ? input.checked : null;');

test('the switch writes the autostart entry, the next start reads it back, and switching off removes it', async () => {
  const config = fs.mkdtempSync(path.join(os.tmpdir(), 'parlivo-config-'));
  const entry = path.join(config, 'autostart', 'com.parlivo.desktop.desktop');
  const dataHome = freshProfile();
  const env = { XDG_CONFIG_HOME: config };
  let app = await world.launch({ dataHome, env });
  try {
    await signIn(app);
    await clickButton(app, 'main', '设置');
    await waitFor(async () => (await switchState(app)) === false, { what: 'switch read as off' });
    await app.exec('main', 'document.querySelector(".autostart-setting input").click();');
    await waitFor(() => fs.existsSync(entry), { what: 'autostart entry' });
    assert.match(fs.readFileSync(entry, 'utf8'), new RegExp(`\\nExec=${fs.realpathSync(appBinary).replace(/[.+]/g, '\\$&')} --autostart\\n`));
  } finally {
    await app.quit();
  }
  app = await world.launch({ dataHome, env });
  try {
    // The session is kept in the keyring: the next start signs in by itself.
    await waitFor(() => app.text('main', '.account-chip'), { what: 'account chip' });
    await clickButton(app, 'main', '设置');
    await waitFor(async () => (await switchState(app)) === true, { what: 'switch read back on' });
    await app.exec('main', 'document.querySelector(".autostart-setting input").click();');
    await waitFor(() => !fs.existsSync(entry), { what: 'entry removed' });
    assert.equal(await switchState(app), false);
  } finally {
    await app.quit();
    fs.rmSync(config, { recursive: true, force: true });
  }
});
