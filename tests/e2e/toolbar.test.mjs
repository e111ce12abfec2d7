// Toolbar windows beside a running main page: the pool, openings with and without it, the kept widget,
// requests with an early answer, refused and forced closes, broadcasts and a variant change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runToolbarWorld } from './lib/toolbar_world.mjs';

const count = (text, pattern) => (text.match(pattern) ?? []).length;

test('toolbars beside a running main page', async (t) => {
  const main = `
    (async () => {
      await step('pool');
      await openToolbar('toolbarWidget', { userId: 'u1' });
      await step('actions');
      await Promise.all([openToolbar('asker'), openToolbar('vetoer'), openToolbar('silent')]);
      await step('close');
      await callToolbar('vetoer', { type: 'close' });
      await callToolbar('silent', { type: 'close' });
      await step('hide');
      await callToolbar('toolbarWidget', { type: 'close' });
      await step('reopen');
      await openToolbar('toolbarWidget', { userId: 'u1' });
      const broadcast = await callToolbar('main', { type: 'broadcastPatientContext', data: { patient: 'p-1' } });
      report({ broadcast });
      await step('variant');
      await api.send('config', { toolbarVariant: 'v2' });
      report({ misc: await api.invoke('misc', ['setUpdateFeed']) });
    })();`;
  const run = await runToolbarWorld(t, main, async (world) => {
    const reports = () => world.reports();
    await world.until('a full pool', () => count(world.log(), /\[toolbar\] preload toolbar-\d+ ready after/g) >= 2);
    world.step('pool');

    const widget = await world.until('the widget', () => reports().find((r) => r.toolbar === 'toolbarWidget' && r.ready));
    const pooled = reports().find((r) => r.kind === 'preload' && r.doc === widget.doc);
    assert.ok(pooled, 'the widget is the pool page it was handed, without a page load');
    assert.match(world.log(), /\[toolbar\] open toolbarWidget \(preloaded\)/);

    await world.until('the pool refilled', () => count(world.log(), /\[toolbar\] preload toolbar-\d+ ready after/g) >= 3);
    world.step('actions');
    const order = await world.until('the request answered', () =>
      reports().find((r) => r.toolbar === 'asker' && r.order && r.order.length === 2)?.order);
    assert.deepEqual(order, ['Success', 'answer'], 'the early answer reaches the toolbar after its call resolved');
    await world.until('three action toolbars ready', () =>
      ['asker', 'vetoer', 'silent'].every((c) => reports().some((r) => r.toolbar === c && r.ready)));
    assert.equal(count(world.log(), /\[toolbar\] open (asker|vetoer|silent) \(preloaded\)/g), 2);
    assert.equal(count(world.log(), /\[toolbar\] open (asker|vetoer|silent) \(new window\)/g), 1);
    assert.match(world.log(), /\[toolbar\] request asker from asker: patients\.search/);
    assert.match(world.log(), /\[toolbar\] answer asker to asker: complete/);

    world.step('close');
    await world.until('the refusal', () => /toolbar window kept open: its page refused to unload/.test(world.log()));
    await world.until('the forced close', () =>
      reports().some((r) => r.main && r.main.component === 'silent' && r.main.state?.status === 'closed'));
    assert.ok(!reports().some((r) => r.main && r.main.component === 'vetoer' && r.main.state?.status === 'closed'));

    world.step('hide');
    await world.until('the hidden widget', () =>
      reports().some((r) => r.main && r.main.component === 'toolbarWidget' && r.main.state?.status === 'closed'));
    world.step('reopen');
    await world.until('the kept widget', () => /\[toolbar\] show toolbarWidget \(kept loaded\)/.test(world.log()));
    const context = await world.until('the broadcast', () =>
      reports().find((r) => r.toolbar === 'toolbarWidget' && r.context));
    assert.deepEqual(context.context, { patient: 'p-1' });
    assert.deepEqual(reports().find((r) => r.broadcast).broadcast, {
      success: true,
      message: 'Patient context broadcast initiated to toolbars.',
    });

    world.step('variant');
    await world.until('the widget on its new variant', () =>
      reports().some((r) => r.toolbar === 'toolbarWidget' && r.kind === 'widget' && /variant=v2/.test(r.search)));
    await world.until('the main page still answering', () => reports().some((r) => r.misc?.code === 200));
  });
  const shellLines = run.log.split('\n').filter((line) => line.startsWith('[shell]'));
  assert.ok(shellLines.length > 0);
  assert.ok(!shellLines.some((line) => /userId|u1/.test(line)), 'the page URL with its patient data stays out of the log');
});
