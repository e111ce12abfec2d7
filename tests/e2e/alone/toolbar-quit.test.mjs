// Quitting while an action toolbar is open asks the user first; keeping Zorvi open changes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { windows } from '../lib/shell_world.mjs';
import { runToolbarWorld } from '../lib/toolbar_world.mjs';

// Wine's task dialog ignores Escape, so there the cancel is the default button, "Keep Zorvi open", pressed
// with Return; that the dialog answers with the button pressed shows all the same.
const cancelKeys = windows ? ['Return'] : ['Escape'];


// The confirmation is a real dialog on the private display: found by its title, answered by keys.
async function answerDialog(world, keys) {
  const dialog = await world.until('the confirmation dialog', () => world.xdotool('search', '--onlyvisible', '--name', '^Close Zorvi\\?$').split('\n')[0]);
  world.xdotool('windowactivate', '--sync', dialog);
  // Keys sent to a named window arrive as synthetic events, which the toolkit ignores; the focused dialog
  // gets real ones.
  world.xdotool('key', '--clearmodifiers', ...keys);
  return dialog;
}

test('quitting with an action toolbar open asks the user first', async (t) => {
  const main = `
    (async () => {
      await openToolbar('notes');
      await step('quit');
      api.send('exit_app');
      await step('quit-again');
      api.send('exit_app');
    })();`;
  const run = await runToolbarWorld(t, main, async (world) => {
    await world.until('the toolbar on screen', () => world.reports().some((r) => r.toolbar === 'notes' && r.ready));
    world.step('quit');
    await answerDialog(world, cancelKeys);
    await world.until('the cancel', () => /quit cancelled: Keep Zorvi open/.test(world.log()));
    assert.ok(world.reports().every((r) => !(r.main && r.main.state?.status === 'closed')), 'the toolbar stays');
    world.step('quit-again');
    // Past the default "Keep Zorvi open" to "Close Zorvi".
    await answerDialog(world, ['Tab', 'Return']);
    await world.exited();
  });
  assert.equal(run.code, 0, run.log);
  assert.match(run.log, /quitting \(Nothing\)/);
  assert.equal((run.log.match(/quit cancelled: Keep Zorvi open/g) ?? []).length, 1);
});
