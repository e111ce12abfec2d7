// The updater end to end: the launcher, the running Zorvi, its page and a signed release feed on
// loopback (tests/e2e/lib/update_world.mjs). The Linux build has no Authenticode check and refuses every
// downloaded program, so there a run ends refused and the running version stays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { runningVersion, updatePage, updateWorld } from './lib/update_world.mjs';

// The rig finds and stops the running Zorvi through /proc, and the Windows signature check would need a
// PowerShell stand-in in the Wine prefix; neither is laid for the Windows build yet.
const skip =
  (process.env.ZORVI_E2E_PLATFORM ?? 'linux') === 'windows' &&
  'goes through an installed launcher whose stage two the world finds by the program file of a Linux process, and needs a PowerShell stand-in';
const manual = JSON.stringify({ manual: true });

test('a manual check downloads the signed release with progress and places nothing whose signature fails', { skip }, async (t) => {
  const w = updateWorld(t);
  w.installShell();
  w.publish('2.1.0', ['ready'], 4 << 20);
  w.setPage(
    updatePage(`
      const check = await bridge.invoke('misc', ['updateCheck', ${JSON.stringify(manual)}]);
      report({ check });`),
  );
  const run = await w.start({
    args: ['--mode', 'test'],
    until: (w) => w.reports().some((r) => r.check),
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
  // The launcher's ready file shares the folder, and may stay when the world ends before the launcher.
  const downloads = fs.readdirSync(path.join(w.tmp, 'zorvi-stage2')).filter((name) => !name.startsWith('ready-'));
  assert.deepEqual(downloads, [], 'the archive is deleted');
  assert.equal(w.updateState().versions['2.1.0'].attempts, 1);
});

test('a new version that crashes gives way to the running one, which then reports it rolled back', { skip }, async (t) => {
  const w = updateWorld(t);
  w.installShell(1000);
  w.installPeer('2.1.0', ['crash'], 100);
  w.publish('2.1.0', ['crash']);
  w.setPage(
    updatePage(`
      await waitFor('go');
      const check = await bridge.invoke('misc', ['updateCheck', ${JSON.stringify(manual)}]);
      report({ check, status: await bridge.invoke('desktop-status') });`),
  );
  const run = await w.start({
    args: ['--mode', 'test'],
    until: (w) => {
      // The launcher records the crashes once the running version is up; the page checks after that.
      if (w.launchState()?.crashes?.['2.1.0'] === 3) w.signal('go');
      return w.reports().some((r) => r.check) && /Stage two 2\.0\.9 \(Installed\): Ready/.test(w.launcherLog());
    },
  });
  assert.equal(run.timedOut, false, `${run.stderr}\n${w.shellLog()}`);
  assert.deepEqual(w.peerStarts(), ['2.1.0', '2.1.0', '2.1.0']);
  assert.equal((w.launcherLog().match(/Stage two 2\.1\.0 \(Installed\): Crashed/g) ?? []).length, 3);
  assert.match(w.launcherLog(), /Stage two 2\.0\.9 \(Installed\): Ready/);

  const { check, status } = w.reports().find((r) => r.check);
  assert.deepEqual(check, { code: 200, message: 'OK', data: { status: 'rolled-back', version: runningVersion, channel: 'stable' } });
  assert.match(w.shellLog(), /\[updater\] stage two 2\.1\.0: rolled-back \(it did not start; waiting for a newer release\)/);
  assert.deepEqual(w.versions(), [runningVersion, '2.1.0'], 'nothing downloaded, nothing removed');
  assert.match(status.lastCheck.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d/);
  assert.deepEqual(
    { ...status, lastCheck: { ...status.lastCheck, at: 'AT' } },
    {
      shellVersion: runningVersion,
      launcherVersion: '2.0.0',
      installMode: 'per-user',
      updatePolicy: { disabled: false, pinnedTo: null, deferDays: null, source: 'env' },
      lastCheck: { at: 'AT', status: 'rolled-back', channel: 'stable' },
      updateChannel: { effective: 'stable', requested: 'stable', lockedByPolicy: false },
      lastFailure: null,
      minimumSupportedVersion: null,
      belowFloor: false,
    },
  );
});

test('in pre-production the background updater checks at start under the policy, and a new channel starts a run', { skip }, async (t) => {
  const w = updateWorld(t);
  w.installShell();
  w.publish('2.1.0', ['ready']);
  const admin = fs.mkdtempSync(path.join(w.base, 'admin-'));
  fs.writeFileSync(path.join(admin, 'zorvi-desktop-policy.json'), JSON.stringify({ pinStage2Version: '2.0.9', deferStage2UpdatesDays: 7 }));
  w.setPage(
    updatePage(`
      const status = async () => bridge.invoke('desktop-status');
      let first = await status();
      while (first.lastCheck.status === null) first = await status();
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e.message }));
      const wrong = await settle(bridge.invoke('desktop-set-update-channel', { channel: 'Stable' }));
      const changed = await settle(bridge.invoke('desktop-set-update-channel', { channel: 'insiders' }));
      report({ first, wrong, changed, after: await status() });`),
  );
  const run = await w.start({
    direct: true,
    args: ['--mode', 'preProd', '--host', 'http://localhost:4201'],
    env: { ZORVI_DESKTOP_BOOTSTRAPPER_DIR: admin },
    until: (w) => w.reports().some((r) => r.after) && /insiders feed ignored/.test(w.shellLog()),
  });
  assert.equal(run.timedOut, false, `${run.stderr}\n${w.shellLog()}\n${JSON.stringify(w.reports())}`);
  const log = w.shellLog();
  assert.match(log, /Zorvi 2\.0\.9 starting \(preProd\)\n.*\[updater\] stage two feed: http:\/\/127\.0\.0\.1:4401\/feed\/latest\.yml\n/);
  assert.match(log, /\[updater\] stage two 2\.1\.0: pinned\n/);
  assert.match(log, /\[updater\] update channel requested insiders, in effect insiders\n/);
  assert.match(log, /\[updater\] insiders feed ignored \(Offline\); using the stable feed alone\n/);
  assert.doesNotMatch(log, /\[updater\] stage one/, 'no launcher started this shell');

  const { first, wrong, changed, after } = w.reports().find((r) => r.after);
  assert.deepEqual(first.updatePolicy, { disabled: false, pinnedTo: '2.0.9', deferDays: 7, source: 'admin-file' });
  assert.deepEqual({ ...first.lastCheck, at: null }, { at: null, status: 'pinned', channel: 'stable' });
  assert.equal(first.launcherVersion, null);
  assert.equal(first.installMode, 'unknown');
  assert.deepEqual(wrong, { error: "Error invoking remote method 'desktop-set-update-channel': Error: Unknown update channel." });
  assert.deepEqual(changed, { ok: { channel: 'insiders', requested: 'insiders', lockedByPolicy: false } });
  assert.deepEqual(after.updateChannel, { effective: 'insiders', requested: 'insiders', lockedByPolicy: false });
  assert.equal(w.updateState().requestedChannel, 'insiders');
});

test('killed at random moments of an update, the next start of the launcher always starts a whole version', { skip }, async (t) => {
  const w = updateWorld(t);
  w.installShell();
  const filler = 48 << 20;
  w.publish('2.1.0', ['ready'], filler);
  w.setPage(
    updatePage(`
      report({ checking: true });
      const check = await bridge.invoke('misc', ['updateCheck', ${JSON.stringify(manual)}]);
      report({ check });`),
  );
  const whole = {
    [runningVersion]: (dir) => fs.statSync(path.join(dir, 'Zorvi.exe')).size === fs.statSync(path.join(w.stage2, runningVersion, 'Zorvi.exe')).size,
    '2.1.0': (dir) => fs.statSync(path.join(dir, 'filler.bin')).size === filler,
  };
  const readyLines = () => [...w.launcherLog().matchAll(/Stage two (\S+) \(\w+\): Ready/g)].map((m) => m[1]);

  // An undisturbed run first, to learn how long an update takes here.
  let checkingAt = 0;
  await w.start({
    args: ['--mode', 'test'],
    until: (w) => {
      if (!checkingAt && w.reports().some((r) => r.checking)) checkingAt = Date.now();
      return w.reports().some((r) => r.check);
    },
  });
  const span = Math.max(Date.now() - checkingAt, 200);
  t.diagnostic(`an update takes about ${span} ms`);

  const seenAtKill = [];
  for (let round = 0; round < 8; round += 1) {
    const before = readyLines().length;
    const delay = Math.floor(Math.random() * span * 1.2);
    let killed = false;
    let timer;
    const run = await w.start({
      args: ['--mode', 'test'],
      until: (w) => {
        if (readyLines().length > before && readyLines().at(-1) !== runningVersion) return true;
        // The kill waits for the launcher to have seen the start, so that it is the update that is cut.
        if (!timer && w.reports().some((r) => r.checking) && readyLines().length > before) {
          timer = setTimeout(() => {
            seenAtKill.push([fs.readdirSync(w.stage2).join(','), fs.readdirSync(path.join(w.tmp, 'zorvi-stage2')).join(',')].join(' | '));
            w.killStageTwo();
            killed = true;
          }, delay);
        }
        return killed;
      },
    });
    assert.equal(run.timedOut, false, `round ${round}: ${run.stderr}\n${w.launcherLog()}`);
    const started = readyLines().slice(before);
    assert.equal(started.length, 1, `round ${round}: ${w.launcherLog()}`);
    const version = started[0];
    assert.ok(version in whole, `round ${round} started ${version}`);
    assert.ok(whole[version](path.join(w.stage2, version)), `round ${round}: ${version} is whole`);
  }
  t.diagnostic(`on disk at each kill (versions | downloads): ${JSON.stringify(seenAtKill)}`);
  assert.deepEqual(w.launchState().crashes, {}, 'no start was lost to a kill');
});
