// The updater end to end: the launcher, the running Zorvi, its page and a signed release feed on
// loopback (tests/e2e/lib/update_world.mjs). The Linux build has no Authenticode check and refuses every
// downloaded program, so there a run ends refused and the running version stays; under Wine a PowerShell
// stand-in answers the check, and takes the programs that a test marks as signed by the publisher.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { endWine } from './lib/shell_world.mjs';
import { markSigned, runningVersion, updatePage, updateWorld } from './lib/update_world.mjs';

const windows = (process.env.ZORVI_E2E_PLATFORM ?? 'linux') === 'windows';
// The Linux build has no Authenticode check, and refuses every downloaded program; nor has it a registry.
const notSigned = !windows && 'the Linux build cannot check a signature, so it places no new version and starts no installer';
const noRegistry = !windows && 'needs the Windows registry';
const manual = JSON.stringify({ manual: true });

test('a manual check downloads the signed release with progress and places nothing whose signature fails', async (t) => {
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
  if (windows) assert.match(fs.readFileSync(path.join(w.local, 'powershell-log.txt'), 'utf8'), /Get-AuthenticodeSignature -LiteralPath '[^']*\\Zorvi\.exe'/);
  // The launcher's ready file shares the folder, and may stay when the world ends before the launcher.
  const downloads = fs.readdirSync(path.join(w.tmp, 'zorvi-stage2')).filter((name) => !name.startsWith('ready-'));
  assert.deepEqual(downloads, [], 'the archive is deleted');
  assert.equal(w.updateState().versions['2.1.0'].attempts, 1);
});

test('a signed release is downloaded and placed, and the restart that the page asks for starts it through the launcher', { skip: notSigned }, async (t) => {
  const w = updateWorld(t);
  w.installShell();
  w.publish('2.1.0', ['ready'], 1 << 20, { signed: true });
  w.setPage(
    updatePage(`
      const check = await bridge.invoke('misc', ['updateCheck', ${JSON.stringify(manual)}]);
      report({ check });
      if (check.data.status === 'update-ready') bridge.send('restart_app');`),
  );
  const run = await w.start({
    args: ['--mode', 'test'],
    until: (w) => w.peerStarts().includes('2.1.0'),
    limit: 60000,
  });
  const context = `${run.stderr}\n${w.shellLog()}\n${w.launcherLog()}\n${JSON.stringify(w.reports())}`;
  assert.equal(run.timedOut, false, context);
  const reports = w.reports();
  assert.equal(reports.find((r) => r.check).check.data.status, 'update-ready', context);
  assert.ok(reports.some((r) => r.event === 'update_downloaded'), context);
  const size = fs.statSync(path.join(w.feed, 'Zorvi-2.1.0.zip')).size;
  assert.ok(reports.some((r) => r.event === 'update_progress' && r.args[0].transferred === size && r.args[0].percent === 100), context);
  // The new Zorvi.exe was checked where it was unpacked, before it was moved into place.
  const checks = fs.readFileSync(path.join(w.local, 'powershell-log.txt'), 'utf8').split(/\r?\n/).filter((l) => l.includes('Get-AuthenticodeSignature'));
  assert.equal(checks.length, 1, checks.join('\n'));
  assert.match(checks[0], /-LiteralPath '[^']*\\Zorvi\.exe'/);
  assert.deepEqual(w.versions(), [runningVersion, '2.1.0']);
  assert.match(w.shellLog(), /quitting \(Relaunch\)/);
  assert.match(w.launcherLog(), /Stage two 2\.1\.0 \(Installed\): Ready/, context);
  assert.deepEqual(w.peerStarts(), ['2.1.0']);
});

test('a new version that crashes gives way to the running one, which then reports it rolled back', async (t) => {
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
  const context = `${run.stderr}\n${w.shellLog()}\n${w.launcherLog()}\n${w.peerLog()}`;
  assert.equal(run.timedOut, false, context);
  assert.deepEqual(w.peerStarts(), ['2.1.0', '2.1.0', '2.1.0'], context);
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

test('in pre-production the background updater checks at start under the policy, and a new channel starts a run', async (t) => {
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

test("the machine policy in the registry wins over the administrator's file", { skip: noRegistry }, async (t) => {
  const w = updateWorld(t);
  w.installShell();
  w.publish('2.1.0', ['ready'], 0, { signed: true });
  const admin = fs.mkdtempSync(path.join(w.base, 'admin-'));
  fs.writeFileSync(path.join(admin, 'zorvi-desktop-policy.json'), JSON.stringify({ pinStage2Version: '2.1.0', deferStage2UpdatesDays: 7 }));
  const key = 'HKLM\\SOFTWARE\\Policies\\Zorvi\\Desktop';
  const reg = (...args) => execFileSync(process.env.ZORVI_WINE_RUN, ['reg', ...args]);
  reg('add', key, '/v', 'PinStage2Version', '/t', 'REG_SZ', '/d', '2.0.9', '/f');
  reg('add', key, '/v', 'DeferStage2UpdatesDays', '/t', 'REG_DWORD', '/d', '3', '/f');
  // The runner's Wine server writes the registry to the prefix as it ends; the world's own reads it there.
  endWine();
  t.after(() => {
    reg('delete', 'HKLM\\SOFTWARE\\Policies\\Zorvi', '/f');
    endWine();
  });
  w.setPage(
    updatePage(`
      let status = await bridge.invoke('desktop-status');
      while (status.lastCheck.status === null) status = await bridge.invoke('desktop-status');
      report({ status });`),
  );
  const run = await w.start({
    direct: true,
    args: ['--mode', 'preProd', '--host', 'http://localhost:4201'],
    env: { ZORVI_DESKTOP_BOOTSTRAPPER_DIR: admin },
    until: (w) => w.reports().some((r) => r.status),
  });
  assert.equal(run.timedOut, false, `${run.stderr}\n${w.shellLog()}\n${JSON.stringify(w.reports())}`);
  const { status } = w.reports().find((r) => r.status);
  assert.deepEqual(status.updatePolicy, { disabled: false, pinnedTo: '2.0.9', deferDays: 3, source: 'registry' });
  assert.equal(status.lastCheck.status, 'pinned');
  assert.match(w.shellLog(), /\[updater\] stage two 2\.1\.0: pinned\n/);
  assert.deepEqual(w.versions(), [runningVersion]);
});

test("a newer launcher in the launcher's feed is downloaded, its signature checked and its installer started", { skip: notSigned }, async (t) => {
  const w = updateWorld(t);
  w.installShell();
  // The launcher's feed: one signed installer, the stand-in stage two, which records how it is started.
  const feed = path.join(w.base, 'pages', '4401', 'launcher');
  fs.mkdirSync(feed);
  const installer = path.join(feed, 'Zorvi-setup-2.0.1.exe');
  fs.copyFileSync(path.join(process.env.ZORVI_E2E_BUILD, 'peers', 'zorvi_stage_two_peer.exe'), installer);
  markSigned(installer);
  const bytes = fs.readFileSync(installer);
  const sha512 = crypto.createHash('sha512').update(bytes).digest('base64');
  const manifest = `version: 2.0.1\nfiles:\n  - url: Zorvi-setup-2.0.1.exe\n    sha512: ${sha512}\n    size: ${bytes.length}\npath: Zorvi-setup-2.0.1.exe\nsha512: ${sha512}\nreleaseDate: '2026-01-05T10:00:00.000Z'\n`;
  fs.writeFileSync(path.join(feed, 'latest.yml'), manifest);
  const key = crypto.createPrivateKey(fs.readFileSync(w.signingKey));
  fs.writeFileSync(path.join(feed, 'latest.yml.sig'), crypto.sign(null, Buffer.from(manifest), key).toString('base64') + '\n');
  w.setPage(updatePage(`report({ page: true });`));
  const run = await w.start({
    args: ['--mode', 'preProd', '--host', 'http://localhost:4201'],
    until: (w) => w.peerStarts().includes('zorvi-stage1') && /stage one 2\.0\.1 installing/.test(w.shellLog()),
    limit: 60000,
  });
  const context = `${run.stderr}\n${w.shellLog()}\n${w.launcherLog()}`;
  assert.equal(run.timedOut, false, context);
  assert.match(w.shellLog(), /\[updater\] stage one 2\.0\.1 installing; used from the next launch\n/);
  const log = fs.readFileSync(path.join(w.local, 'peer-log.txt'), 'utf8').split(/\r?\n/);
  const start = log.findIndex((l) => l.startsWith('start zorvi-stage1 '));
  assert.deepEqual(log.slice(start + 1).filter((l) => l.startsWith('arg ')), ['arg /S'], log.join('\n'));
  const checks = fs.readFileSync(path.join(w.local, 'powershell-log.txt'), 'utf8');
  assert.match(checks, /Get-AuthenticodeSignature -LiteralPath '[^']*\\zorvi-stage1\\Zorvi-setup-2\.0\.1\.exe'/);
});

test('killed at random moments of an update, the next start of the launcher always starts a whole version', async (t) => {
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
