// One working day of a practice, on the build laid out as it ships: the launcher installs its bundled
// Zorvi and starts it, and the application's page follows EMIS's patient over the pipe, scans a letter from
// the network scanner, stages it, writes the audit record, and takes the signed update, whose restart goes
// through the launcher into the new version, where the page follows EMIS again. The peers are those of the
// other files: the world peer program (EMIS, scanners), the channel peers (the audit log) and a release feed
// on the 4401 pages server. Under Wine the PowerShell stand-in answers the new program's signature check;
// the Linux build cannot check one, so there the day ends with the update refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { expectedAuthorization } from '../lib/audit_signature.mjs';
import { leaks, peerCalls, runPeerWorld } from '../lib/peer_world.mjs';
import { layOutProgram, page, root, stageTwoPids, windows, wineProfile } from '../lib/shell_world.mjs';
import { feedBase, markSigned, placePowerShell, releaseFeed } from '../lib/update_world.mjs';

// Invented patients; the NHS numbers are in the range kept for testing.
const nhs = ['9991230009', '9992340002', '9993450006', '9994560018'];
const credentials = { accessKeyId: 'AKIDEXAMPLE', secretAccessKey: 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY', sessionToken: 'session-token-1' };
const scanOptions = { outputFormat: 'pdf', colorMode: 'gray', dpi: 100, pageSize: 'a4' };
const build = process.env.ZORVI_E2E_BUILD ?? path.join(root, 'build', windows ? 'windows' : 'linux');
const noSignatureCheck = !windows && 'the Linux build cannot check a signature, so it places no new version to restart into';

// The program sees the world's folders through Wine's drive Z:, and its temporary folder on drive C: of the
// prefix.
const native = (p) => (windows ? 'Z:' + p.replace(/\//g, '\\') : p);
const onDisk = (p) => {
  if (!windows) return p;
  const [, drive, rest] = /^([A-Za-z]):\\(.*)$/.exec(p);
  const below = rest.split('\\').join('/');
  return drive.toUpperCase() === 'Z' ? '/' + below : path.join(process.env.ZORVI_WINEPREFIX, `drive_${drive.toLowerCase()}`, below);
};

// The page of both versions. The first start works through the day and asks for the restart; the page of
// the restarted program, which finds that in the reports, follows EMIS once more. Every patient context
// the page is given is kept in order, so that a stale one shows. The script runs inside a function: the
// bridge's globals cannot be shadowed at the top level.
const dayPage = (stagingRoot) =>
  page(`${peerCalls}
  (() => {
  const api = window.api;
  const pipes = window.electronEmisNamePipesAPI;
  const nhs = ${JSON.stringify(nhs)};
  const post = (o) => fetch('/report', { method: 'POST', body: JSON.stringify(o) });
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e && e.message || e) }));
  const signalled = (name) => until('the test to read ' + name, () => fetch('/steps/' + name).then((r) => r.ok, () => false), 120000);
  const contexts = [];
  pipes.onEmisPatientContextUpdated((c) => contexts.push({ patientId: c.patientId, source: c.source }));
  const patient = () => contexts.at(-1)?.patientId;
  const emis = () => peer('emis');
  for (const channel of ['update_progress', 'update_downloaded', 'update_fail'])
    api.receive(channel, (...args) => post({ event: channel, args }));

  const firstStart = async (day) => {
    await post({ loaded: true });
    day.initialize = await pipes.initializeService({});
    await until('a subscription', async () => (await emis()).subscribed);
    await peer('emis', { push: nhs[0] });
    await until('the first patient', async () => patient() === nhs[0]);
    await peer('emis', { push: nhs[1] });
    await until('the next patient', async () => patient() === nhs[1]);

    const scanner = (action, parameter) => api.invoke('scanner', [action, parameter]);
    const found = await scanner('discoverScanners', true);
    const device = (found.data || []).find((d) => d.driver === 'escl' && d.name.startsWith('Surgery MFP'));
    if (!device) throw new Error('no scanner found: ' + JSON.stringify(found));
    const scan = await scanner('scanBatch', { deviceId: device.id, options: ${JSON.stringify(scanOptions)} });
    day.scan = { success: scan.success, message: scan.message, files: (scan.data?.files || []).map((f) => f.filePath) };
    await post({ scanned: day.scan.files });
    await signalled('scanned');
    const read = await scanner('readScannedFile', { filePath: day.scan.files[0] });
    const letter = Uint8Array.from(atob(String(read.data.dataUrl).split(',')[1]), (c) => c.charCodeAt(0));
    day.cleaned = await scanner('cleanupScanFiles', { files: scan.data.files });

    day.root = await api.invoke('localFs', ['updateTempFolderRoot', { root: ${JSON.stringify(stagingRoot)}, absolute: true }]);
    day.staged = await settle(api.stageFile(letter, { fileName: 'letter.pdf' }));
    await post({ staged: day.staged });
    await signalled('staged');

    day.audit = await settle(api.invoke('opensearch', ['postAuditLog', { OrgID: 'org-a', Username: 'clinician', UserID: 'u-1',
      NHSNumber: patient(), ItemID: 'letter-1', Action: 'ehrUpdatePatientRecord', Error: null, AdditionalInfo: { peer: '201' } },
      ${JSON.stringify(credentials)}]));

    day.check = await api.invoke('misc', ['updateCheck', JSON.stringify({ manual: true })]);
    day.contexts = contexts.slice();
    day.emisPatient = (await emis()).patient;
  };

  const restarted = async (day) => {
    day.initialize = await pipes.initializeService({});
    await until('a subscription of the new version', async () => { const s = await emis(); return s.subscribed && s.counts.Subscribe === 2; }, 60000);
    await peer('emis', { push: nhs[2] });
    await until('the patient after the restart', async () => patient() === nhs[2]);
    day.swap = await pipes.emisTriggerPatientSwap(nhs[3]);
    day.contexts = contexts.slice();
    day.emisPatient = (await emis()).patient;
  };

  (async () => {
    const before = await fetch('/report').then((r) => r.text());
    const second = before.includes('"restarting":true');
    const day = {};
    try {
      await (second ? restarted(day) : firstStart(day));
    } catch (e) {
      day.error = String(e) + ' ' + (e && e.stack);
    }
    await post(second ? { after: day } : { day });
    if (second) return;
    const ready = day.check?.data?.status === 'update-ready';
    await post({ restarting: ready });
    if (ready) api.send('restart_app');
  })();
  })();`);

// The next release, 2.1.0: this build's Zorvi and its assets, marked as signed by the publisher, in a feed
// signed with a key made for the test. Returns the feed's folder and public key.
function nextRelease(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvi-release-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const program = path.join(folder, 'program');
  layOutProgram(program);
  markSigned(path.join(program, 'Zorvi.exe'));
  const feed = releaseFeed(path.join(folder, 'feed'), path.join(folder, 'signing.pem'));
  feed.publish(program, '2.1.0');
  return { folder: path.join(folder, 'feed'), publicKey: feed.publicKey, program: path.join(program, 'Zorvi.exe') };
}

test('a working day: first launch, patient context, scan, staging, audit, update and restart into the new version', { timeout: 420000 }, async (t) => {
  if (windows) {
    placePowerShell();
    const clear = () => fs.rmSync(path.join(wineProfile().local, 'powershell-log.txt'), { force: true });
    clear();
    t.after(clear);
  }
  const release = nextRelease(t);
  // What the test saw while the day ran: the scanned files before the page cleans them up, the staged
  // file, and which versions had a program running when the restarted page reported.
  const seen = { scans: null, staged: null, running: null };
  let world;
  const signal = (name) => {
    fs.mkdirSync(path.join(world, 'pages', '4201', 'steps'), { recursive: true });
    fs.writeFileSync(path.join(world, 'pages', '4201', 'steps', name), 'go');
  };
  const localFolder = (w) => (windows ? wineProfile().local : path.join(w, 'local'));
  const run = await runPeerWorld(
    t,
    (w) => {
      world = w;
      fs.cpSync(release.folder, path.join(w, 'pages', '4401', 'feed'), { recursive: true });
      fs.mkdirSync(path.join(w, 'staging'));
      return { 4201: { 'index.html': dayPage(native(path.join(w, 'staging'))) } };
    },
    {
      peers: '--emis --scanners',
      nodePeer: 'channel_peers.mjs',
      throughLauncher: true,
      env: {
        // A restart through the launcher passes no arguments: the mode comes from the environment, as an
        // administrator would set it.
        ZORVI_DESKTOP_MODE: 'test',
        WORLD_HOSTS: '127.0.0.1 audit.zorvi.example',
        WORLD_CA: path.join(root, 'tests/data/net/tls/ca.pem'),
        ZORVI_DESKTOP_STAGE2_BASE_URL: feedBase,
        ZORVI_DESKTOP_MANIFEST_PUBLIC_KEY: release.publicKey,
        ZORVI_DESKTOP_BOOTSTRAPPER_BASE_URL: 'http://127.0.0.1:4401/launcher',
      },
    },
    (reports) => {
      const scanned = reports.find((r) => r.scanned);
      if (scanned && !seen.scans) {
        seen.scans = scanned.scanned.map((file) => fs.readFileSync(onDisk(file)));
        signal('scanned');
      }
      const staged = reports.find((r) => r.staged);
      if (staged && !seen.staged) {
        const location = staged.staged.ok?.data?.location;
        seen.staged = location ? fs.readFileSync(onDisk(location)) : Buffer.alloc(0);
        signal('staged');
      }
      const after = reports.some((r) => r.after);
      if (after && !seen.running) {
        const stage2 = path.join(localFolder(world), 'Zorvi', 'Desktop', 'stage2');
        seen.running = Object.fromEntries(['2.0.9', '2.1.0'].map((v) => [v, stageTwoPids(path.join(stage2, v)).length > 0]));
      }
      return after || reports.some((r) => r.restarting === false);
    },
    360000,
  );
  const logs = path.join(run.local, 'Zorvi', 'Desktop', 'logs');
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
  const shellLog = read(path.join(logs, 'shell.log'));
  const launcherLog = read(path.join(logs, 'launcher.log'));
  const context = `${launcherLog}\n${shellLog}\n${run.log}\n${run.peersLog}\n${JSON.stringify(run.reports)}`;
  const day = run.reports.find((r) => r.day)?.day;
  const after = run.reports.find((r) => r.after)?.after;
  assert.ok(day, context);
  assert.equal(day.error, undefined, context);
  const started = [...launcherLog.matchAll(/Stage two (\S+) \((\w+)\): (\w+)/g)].map((m) => m.slice(1).join(' '));
  const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
  const stage2 = path.join(run.local, 'Zorvi', 'Desktop', 'stage2');

  await t.test('the launcher installs its bundled Zorvi, sees it ready, and its page loads', () => {
    assert.deepEqual(started[0], '2.0.9 Installed Ready', context);
    assert.equal(digest(path.join(stage2, '2.0.9', 'Zorvi.exe')), digest(path.join(build, 'bin', `Zorvi${windows ? '.exe' : ''}`)));
    assert.ok(run.reports.some((r) => r.loaded));
    assert.match(shellLog, /^.*Zorvi 2\.0\.9 starting \(test\)/m);
  });

  await t.test("the page follows EMIS's patient and never holds a stale one", () => {
    assert.deepEqual(day.initialize, { success: true });
    const pushed = (patientId) => ({ patientId, source: 'serverPushSwapRequest' });
    assert.deepEqual(day.contexts, [pushed(nhs[0]), pushed(nhs[1])]);
    assert.equal(day.emisPatient, nhs[1], 'through the scan, the staging, the audit and the update check');
  });

  await t.test('the scanned letter is written as one readable PDF per page', () => {
    assert.equal(day.scan.success, true, JSON.stringify(day.scan));
    assert.equal(day.scan.files.length, 3);
    assert.equal(seen.scans.length, 3);
    const judge = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvi-scan-judge-'));
    t.after(() => fs.rmSync(judge, { recursive: true, force: true }));
    seen.scans.forEach((bytes, i) => {
      const pdf = path.join(judge, `page-${i}.pdf`);
      fs.writeFileSync(pdf, bytes);
      execFileSync('qpdf', ['--check', pdf], { stdio: 'ignore' });
      assert.match(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' }), /^Pages:\s+1$/m);
      const images = execFileSync('pdfimages', ['-list', pdf], { encoding: 'utf8' }).trim().split('\n').slice(2);
      assert.equal(images.length, 1, images.join('\n'));
      // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
      const [, , , width, height, , , , , , , , xppi] = images[0].trim().split(/\s+/);
      assert.ok(Number(width) > 700 && Number(height) > 1000, images[0]);
      assert.equal(Number(xppi), 100, images[0]);
      // Rendered, the page decodes whole and is not blank.
      execFileSync('pdftoppm', ['-r', '20', '-gray', pdf, path.join(judge, `page-${i}`)]);
      const pgm = fs.readFileSync(path.join(judge, `page-${i}-1.pgm`));
      const [, w, h] = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(pgm.subarray(0, 32).toString('latin1')).map(Number);
      const pixels = pgm.subarray(pgm.length - w * h);
      assert.ok(pixels.some((v) => v < 128), `page ${i} renders blank`);
    });
    assert.equal(day.cleaned.success, true);
    assert.deepEqual(day.scan.files.filter((file) => fs.existsSync(onDisk(file))), [], 'cleaned up');
  });

  await t.test('the letter is staged byte for byte', () => {
    const folder = native(path.join(run.world, 'staging'));
    const sep = windows ? '\\' : '/';
    assert.deepEqual(day.root, { code: 200 });
    assert.deepEqual(day.staged, { ok: { code: 200, message: 'OK', data: { location: [folder, '.zorvitemp', 'letter.pdf'].join(sep), size: seen.scans[0].length } } });
    assert.ok(seen.staged.equals(seen.scans[0]));
  });

  await t.test('the audit record reaches the audit log signed as botocore signs it', () => {
    assert.deepEqual(day.audit, { ok: { code: 200, message: 'OK', data: {} } });
    const posts = run.requests.filter((r) => r.peer === 'https');
    assert.equal(posts.length, 1, JSON.stringify(posts));
    const header = (name) => posts[0].headers.find(([n]) => n.toLowerCase() === name)?.[1];
    assert.equal(header('host'), 'audit.zorvi.example');
    assert.equal(header('authorization'), expectedAuthorization(posts[0], credentials).authorization);
    const document = JSON.parse(Buffer.from(posts[0].body, 'base64').toString('utf8'));
    assert.deepEqual(document.PatientInfo, { NHSNumber: nhs[1], ReviewID: 'letter-1' });
    assert.deepEqual(leaks(run, [...nhs, credentials.secretAccessKey, credentials.sessionToken]), []);
  });

  await t.test('the update is refused where no signature can be checked, and the running version stays', { skip: windows && 'under Wine the signature check passes' }, () => {
    assert.deepEqual(day.check.data, { status: 'failed', version: '2.1.0', reason: 'signature-invalid', attempts: 1, channel: 'stable' });
    assert.deepEqual(started, ['2.0.9 Installed Ready']);
  });

  await t.test('the signed update is downloaded, and the restart starts the new version, whose page follows EMIS', { skip: noSignatureCheck }, () => {
    assert.deepEqual(day.check, { code: 200, message: 'OK', data: { status: 'update-ready', version: '2.1.0', channel: 'stable' } });
    // Reports may arrive out of order; the byte counts give the order of the progress events.
    const progress = run.reports.filter((r) => r.event === 'update_progress').map((r) => r.args[0]).sort((a, b) => a.transferred - b.transferred);
    const size = fs.statSync(path.join(release.folder, 'Zorvi-2.1.0.zip')).size;
    assert.deepEqual(progress[0], { version: '2.1.0', transferred: 0, total: null, percent: null });
    assert.deepEqual(progress.at(-1), { version: '2.1.0', transferred: size, total: size, percent: 100 });
    assert.ok(run.reports.some((r) => r.event === 'update_downloaded'));
    assert.ok(!run.reports.some((r) => r.event === 'update_fail'));
    const checks = read(path.join(wineProfile().local, 'powershell-log.txt')).split(/\r?\n/).filter((l) => l.includes('Get-AuthenticodeSignature'));
    assert.equal(checks.length, 1, checks.join('\n'));
    assert.match(shellLog, /\[updater\] stage two 2\.1\.0: update-ready \(used from the next launch\)/);
    assert.match(shellLog, /quitting \(Relaunch\)/);

    assert.deepEqual(started, ['2.0.9 Installed Ready', '2.1.0 Installed Ready'], context);
    assert.equal(digest(path.join(stage2, '2.1.0', 'Zorvi.exe')), digest(release.program));
    assert.ok(after, context);
    assert.deepEqual(seen.running, { '2.0.9': false, '2.1.0': true });
    assert.equal(after.error, undefined, after.error);
    assert.deepEqual(after.initialize, { success: true });
    assert.deepEqual(after.contexts, [{ patientId: nhs[2], source: 'serverPushSwapRequest' }, { patientId: nhs[3], source: 'clientSwap' }]);
    assert.deepEqual(after.swap, { success: true });
    assert.equal(after.emisPatient, nhs[3]);
    // The first version unsubscribed as it quit for the restart; the new one subscribed afresh.
    assert.equal(run.state.emis.counts.Subscribe, 2, JSON.stringify(run.state.emis));
    assert.equal(run.state.emis.counts.Unsubscribe, 1, JSON.stringify(run.state.emis));
  });
});
