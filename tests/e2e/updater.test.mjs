// The updater end to end: the launcher, the running Zorvi, its page and a signed release feed on
// loopback (tests/e2e/lib/update_world.mjs). Without the Windows signature check a downloaded version is
// never placed, so there the run ends refused and the running version stays; with it the new version is
// placed and started by the launcher after the page's restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { runningVersion, updatePage, updateWorld } from './lib/update_world.mjs';

const signatureCheckRuns = (process.env.ZORVI_E2E_PLATFORM ?? 'linux') === 'windows';
const manual = JSON.stringify({ manual: true });

test('a manual check downloads the signed release with progress and places it only when its signature holds', async (t) => {
  const w = updateWorld(t);
  w.installShell();
  w.publish('2.1.0', ['ready'], 4 << 20);
  w.setPage(
    updatePage(`
      bridge.receive('update_downloaded', () => bridge.send('restart_app'));
      const check = await bridge.invoke('misc', ['updateCheck', ${JSON.stringify(manual)}]);
      report({ check });`),
  );
  const run = await w.start({
    args: ['--mode', 'test'],
    until: (w) =>
      signatureCheckRuns ? w.peerStarts().includes('2.1.0') : w.reports().some((r) => r.check),
  });
  assert.equal(run.timedOut, false, `${run.stderr}\n${w.shellLog()}\n${JSON.stringify(w.reports())}`);
  const reports = w.reports();
  // Reports may arrive out of order; the byte counts give the order of the events.
  const progress = reports
    .filter((r) => r.event === 'update_progress')
    .map((r) => r.args[0])
    .sort((a, b) => a.transferred - b.transferred);
  assert.deepEqual(progress[0], { version: '2.1.0', transferred: 0, total: null, percent: null });
  const size = fs.statSync(path.join(w.feed, 'Zorvi-2.1.0.zip')).size;
  assert.deepEqual(progress.at(-1), { version: '2.1.0', transferred: size, total: size, percent: 100 });
  const percents = progress.slice(1).map((p) => p.percent);
  assert.deepEqual(percents, [...new Set(percents)].sort((a, b) => a - b), 'each whole percent once, rising');
  assert.ok(percents.length > 10, `${percents.length} progress events`);
  assert.doesNotMatch(w.shellLog(), /signature (missing|is invalid)/);

  if (signatureCheckRuns) {
    assert.ok(reports.some((r) => r.event === 'update_downloaded'));
    assert.match(w.shellLog(), /\[updater\] stage two 2\.1\.0: update-ready \(used from the next launch\)/);
    assert.deepEqual(w.versions(), [runningVersion, '2.1.0']);
    return;
  }
  const check = reports.find((r) => r.check).check;
  assert.deepEqual(check, {
    code: 200,
    message: 'OK',
    data: { status: 'failed', version: '2.1.0', reason: 'signature-invalid', attempts: 1, channel: 'stable' },
  });
  assert.deepEqual(reports.find((r) => r.event === 'update_fail')?.args, [
    { reason: 'signature-invalid', version: '2.1.0', attempts: 1, gaveUp: false },
  ]);
  assert.ok(!reports.some((r) => r.event === 'update_downloaded'));
  assert.match(
    w.shellLog(),
    /\[updater\] stage two 2\.1\.0: failed \(signature-invalid, attempt 1, manual\): the executable is not validly signed by the publisher/,
  );
  assert.deepEqual(w.versions(), [runningVersion], 'no partial folder is left');
  assert.deepEqual(fs.readdirSync(path.join(w.tmp, 'zorvi-stage2')), [], 'the archive is deleted');
  assert.equal(w.updateState().versions['2.1.0'].attempts, 1);
});
