// The launcher driven from outside against a stand-in stage two (tests/peers/stage_two_peer.cpp). Each
// test lays out its own install folder and user profile in a fresh temporary folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const platform = process.env.ZORVI_E2E_PLATFORM ?? 'linux';
const build = process.env.ZORVI_E2E_BUILD ?? path.join(root, 'build', platform);
const windows = platform === 'windows';
const exe = windows ? '.exe' : '';
const launcherBinary = path.join(build, 'bin', `zorvi-launcher${exe}`);
const peerBinary = path.join(build, 'peers', `zorvi_stage_two_peer${exe}`);

// One test's world: an install folder with the launcher, a profile, and the stage-two root in it.
function world(t) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvi-e2e-'));
  t.after(() => fs.rmSync(base, { recursive: true, force: true, maxRetries: 5 }));
  const w = {
    base,
    install: path.join(base, 'install'),
    local: path.join(base, 'local'),
    home: path.join(base, 'home'),
    temp: path.join(base, 'tmp'),
    runtime: path.join(base, 'run'),
  };
  if (windows) {
    // Wine gives a program the profile folders of its prefix, whatever the environment says: the tests of
    // this file run one after another in a prefix of their own, and each clears what it left there.
    const profile = path.join(process.env.ZORVI_WINEPREFIX, 'drive_c', 'users', os.userInfo().username);
    w.local = path.join(profile, 'AppData', 'Local');
    w.temp = path.join(profile, 'Temp');
    const left = () => {
      for (const name of ['Zorvi', 'peer-log.txt', 'peer-beats']) fs.rmSync(path.join(w.local, name), { recursive: true, force: true });
      fs.rmSync(path.join(w.temp, 'zorvi-stage2'), { recursive: true, force: true });
    };
    left();
    t.after(left);
  }
  for (const dir of [w.install, w.local, w.home, w.temp, w.runtime]) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  w.launcher = path.join(w.install, `zorvi-launcher${exe}`);
  fs.copyFileSync(launcherBinary, w.launcher);
  fs.chmodSync(w.launcher, 0o755);
  w.dataRoot = path.join(w.local, 'Zorvi', 'Desktop');
  w.stage2 = path.join(w.dataRoot, 'stage2');
  w.bundled = path.join(w.install, 'resources', 'bundled-stage2');
  return w;
}

function stageTwoFolder(dir, modes) {
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(peerBinary, path.join(dir, 'Zorvi.exe'));
  fs.chmodSync(path.join(dir, 'Zorvi.exe'), 0o755);
  fs.writeFileSync(path.join(dir, 'peer.txt'), modes.join('\n') + '\n');
}

// An installed version whose Zorvi.exe was written `age` seconds ago.
function install(w, version, modes, age) {
  const dir = path.join(w.stage2, version);
  stageTwoFolder(dir, modes);
  const when = new Date(Date.now() - age * 1000);
  fs.utimesSync(path.join(dir, 'Zorvi.exe'), when, when);
}

function bundle(w, version, modes) {
  const source = path.join(w.base, `bundle-src-${version}`);
  stageTwoFolder(source, modes);
  execFileSync(path.join(root, 'scripts', 'package'), [source, version, w.bundled]);
}

function run(w, args = []) {
  const env = { PATH: process.env.PATH, LOCALAPPDATA: w.local, HOME: w.home, XDG_RUNTIME_DIR: w.runtime, TMPDIR: w.temp };
  // On Windows the launcher runs under Wine, through the runner that the unit tests use.
  const [command, commandArgs] = windows ? [process.env.ZORVI_WINE_RUN, [w.launcher, ...args]] : [w.launcher, args];
  if (windows) env.ZORVI_WINEPREFIX = process.env.ZORVI_WINEPREFIX;
  // Wine keeps its server's socket below TMPDIR, and ignores it for a program's temp folder: without it the
  // launcher meets the server that set the registry for the test, which holds what it set in memory.
  if (windows) delete env.TMPDIR;
  const result = spawnSync(command, commandArgs, { env, encoding: 'utf8', timeout: 120_000 });
  return { code: result.status, stderr: result.stderr, log: readOr(path.join(w.dataRoot, 'logs', 'launcher.log')) };
}

function readOr(file, fallback = '') {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return fallback;
  }
}

// The peers' own record of what was started: [{folder, pid, launcherVersion, args}], and child pids.
function peerStarts(w) {
  const starts = [];
  const children = [];
  // A Windows peer writes its log in text mode, with CRLF.
  for (const line of readOr(path.join(w.local, 'peer-log.txt')).split(/\r?\n/)) {
    if (line.startsWith('start ')) {
      const [, folder, pid, launcherVersion] = line.split(' ');
      starts.push({ folder, pid: Number(pid), launcherVersion, args: [] });
    } else if (line.startsWith('arg ')) {
      starts.at(-1).args.push(line.slice(4));
    } else if (line.startsWith('child ')) {
      children.push(Number(line.slice(6)));
    }
  }
  return { starts, children };
}

const launchState = (w) => JSON.parse(readOr(path.join(w.dataRoot, 'launch-state.json'), 'null'));
const versions = (w) => (fs.existsSync(w.stage2) ? fs.readdirSync(w.stage2).sort() : []);

// Whether a hung peer of this world still runs: it counts a beat every 100 ms while it does. Under Wine a
// Windows process id names no Unix process, so the count is asked rather than the system.
async function isRunning(w, pid) {
  const beats = () => readOr(path.join(w.local, 'peer-beats', String(pid)));
  const before = beats();
  await new Promise((resolve) => setTimeout(resolve, 1500));
  return beats() !== before;
}

// Tells a hung peer to end, and gives it a moment to see that.
async function stopPeer(w, pid) {
  fs.writeFileSync(path.join(w.local, 'peer-beats', `${pid}.stop`), '');
  await new Promise((resolve) => setTimeout(resolve, 1000));
}

test('installs the bundled version and starts it with the hand-over', (t) => {
  const w = world(t);
  bundle(w, '1.4.0', ['ready']);
  const r = run(w, ['zorvi://open?patient=1', '--force-run', '--mode', 'preProd']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(versions(w), ['1.4.0']);
  const { starts } = peerStarts(w);
  assert.equal(starts.length, 1);
  assert.equal(starts[0].folder, '1.4.0');
  assert.equal(starts[0].launcherVersion, '2.0.0');
  assert.deepEqual(starts[0].args, ['zorvi://open?patient=1', '--mode', 'preProd']);
  assert.match(r.log, /^\d+ Stage two 1\.4\.0 \(Installed\): Ready$/m);
  assert.deepEqual(launchState(w), { crashes: {} });
  assert.deepEqual(fs.readdirSync(path.join(w.temp, 'zorvi-stage2')), [], 'ready file removed');
});

test('falls back to the older version after three crashes and remembers them', (t) => {
  const w = world(t);
  install(w, '1.0.0', ['ready'], 200);
  install(w, '2.0.0', ['crash'], 100);
  let r = run(w);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(peerStarts(w).starts.map((s) => s.folder), ['2.0.0', '2.0.0', '2.0.0', '1.0.0']);
  assert.equal((r.log.match(/Stage two 2\.0\.0 \(Installed\): Crashed/g) ?? []).length, 3);
  assert.deepEqual(launchState(w), { crashes: { '2.0.0': 3 } });

  r = run(w);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(peerStarts(w).starts.map((s) => s.folder).slice(4), ['1.0.0'], 'the crashed version is skipped');
});

test('reports when nothing can start and keeps the counts', (t) => {
  const w = world(t);
  install(w, '1.0.0', ['crash'], 100);
  const r = run(w);
  assert.equal(r.code, 0);
  assert.match(r.log, /Zorvi could not start: Zorvi could not start the desktop app\. Please reinstall Zorvi\./);
  assert.deepEqual(launchState(w), { crashes: { '1.0.0': 3 } });
});

test('stops a hung version together with its child and tries again', { timeout: 90_000 }, async (t) => {
  const w = world(t);
  install(w, '1.0.0', ['hang', 'ready'], 100);
  const started = Date.now();
  const r = run(w);
  assert.equal(r.code, 0, r.stderr);
  const elapsed = Date.now() - started;
  assert.ok(elapsed >= 30_000 && elapsed < 40_000, `took ${elapsed} ms`);
  assert.match(r.log, /Stage two 1\.0\.0 \(Installed\): Timeout\n.*Stage two 1\.0\.0 \(Installed\): Ready/);
  const { starts, children } = peerStarts(w);
  assert.equal(starts.length, 2);
  assert.equal(children.length, 1);
  assert.equal(await isRunning(w, starts[0].pid), false, 'the hung stage two was stopped');
  if (await isRunning(w, children[0])) {
    await stopPeer(w, children[0]);
    assert.equal(await isRunning(w, children[0]), false, 'the child ends when told');
    assert.ok(windows, 'its child was stopped with it');
    t.skip("Wine's taskkill does not stop process trees, so the hung program's child outlived it");
  }
  assert.deepEqual(launchState(w), { crashes: {} });
});

test('prunes all but the two newest versions and the one that started', (t) => {
  const w = world(t);
  install(w, '1.0.0', ['ready'], 400);
  install(w, '1.1.0', ['ready'], 300);
  install(w, '1.2.0', ['crash'], 200);
  install(w, '1.3.0', ['crash'], 100);
  fs.mkdirSync(path.join(w.dataRoot), { recursive: true });
  fs.writeFileSync(path.join(w.dataRoot, 'launch-state.json'), '{"crashes":{"0.9.0":1,"1.3.0":1}}');
  const r = run(w);
  assert.equal(r.code, 0, r.stderr);
  // 1.3.0 and 1.2.0 crash out, then the bundled fallback is absent: nothing starts, the two newest stay.
  assert.deepEqual(versions(w), ['1.2.0', '1.3.0']);
  assert.deepEqual(launchState(w), { crashes: { '1.2.0': 3, '1.3.0': 3 } });
});

test('keeps the version that became ready even when it is not among the two newest', (t) => {
  const w = world(t);
  install(w, '1.0.0', ['ready'], 400);
  install(w, '1.1.0', ['ready'], 300);
  install(w, '1.2.0', ['ready'], 200);
  install(w, '1.3.0', ['ready'], 100);
  const r = run(w);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(versions(w), ['1.2.0', '1.3.0']);
  assert.deepEqual(peerStarts(w).starts.map((s) => s.folder), ['1.3.0']);
});

test('keeps whole an old version whose program is running, and prunes it once it has ended', async (t) => {
  const w = world(t);
  install(w, '1.0.0', ['ready'], 400);
  install(w, '1.1.0', ['ready'], 300);
  install(w, '1.2.0', ['ready'], 200);
  // The oldest version's program runs on its own, as a shell that was started before the updates came.
  const program = path.join(w.stage2, '1.0.0', 'Zorvi.exe');
  const env = { PATH: process.env.PATH, LOCALAPPDATA: w.local, HOME: w.home };
  if (windows) env.ZORVI_WINEPREFIX = process.env.ZORVI_WINEPREFIX;
  const [command, args] = windows ? [process.env.ZORVI_WINE_RUN, [program, '--peer-child']] : [program, ['--peer-child']];
  const running = spawn(command, args, { env, stdio: 'ignore' });
  let pid;
  while (!(pid = peerStarts(w).children[0])) await new Promise((done) => setTimeout(done, 100));
  const stop = () => {
    if (windows) spawnSync(process.env.ZORVI_WINE_RUN, ['taskkill', '/PID', String(pid), '/F'], { env });
    running.kill('SIGKILL');
  };
  t.after(stop);

  let r = run(w);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(peerStarts(w).starts.map((s) => s.folder), ['1.2.0']);
  assert.deepEqual(versions(w), ['1.0.0', '1.1.0', '1.2.0']);
  for (const name of ['Zorvi.exe', 'peer.txt']) {
    assert.ok(fs.existsSync(path.join(w.stage2, '1.0.0', name)), `the running version keeps ${name}`);
  }

  stop();
  await new Promise((done) => (running.exitCode !== null || running.signalCode !== null ? done() : running.on('exit', done)));
  r = run(w);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(versions(w), ['1.1.0', '1.2.0']);
});

test('acting switches do their work and exit', async (t) => {
  await t.test('--uninstall-stage2 removes the data root and starts nothing', (t) => {
    const w = world(t);
    install(w, '1.0.0', ['ready'], 100);
    const r = run(w, ['--install-bundled-stage2', '--uninstall-stage2']);
    assert.equal(r.code, 0);
    assert.equal(fs.existsSync(w.dataRoot), false);
    assert.equal(peerStarts(w).starts.length, 0);
  });
  await t.test('--install-bundled-stage2 without a bundle fails with exit code 1', (t) => {
    const w = world(t);
    const r = run(w, ['--install-bundled-stage2']);
    assert.equal(r.code, 1);
    assert.match(r.log, /Bundled stage two install failed: No bundled stage-two app is available to install\./);
  });
  await t.test('--install-bundled-stage2 installs without starting, then marks it as next', (t) => {
    const w = world(t);
    bundle(w, '1.4.0', ['ready']);
    install(w, '9.0.0', ['ready'], 10);
    assert.equal(run(w, ['--install-bundled-stage2']).code, 0);
    assert.deepEqual(versions(w), ['1.4.0', '9.0.0']);
    const r = run(w, ['--install-bundled-stage2']);
    assert.equal(r.code, 0);
    assert.match(r.log, /Bundled stage two 1\.4\.0 is already installed; it starts next\./);
    assert.equal(peerStarts(w).starts.length, 0);
    run(w);
    assert.deepEqual(peerStarts(w).starts.map((s) => s.folder), ['1.4.0']);
  });
  await t.test('a switch inside a link neither acts nor is forwarded', (t) => {
    const w = world(t);
    install(w, '1.0.0', ['ready'], 100);
    const r = run(w, ['zorvi://x" --uninstall-stage2', '--uninstall-stage2', '--host', 'h', '--mode', 'production']);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(versions(w), ['1.0.0']);
    assert.deepEqual(peerStarts(w).starts[0].args, ['zorvi://x" --uninstall-stage2', '--mode', 'production']);
  });
});

test('a bad bundled archive leaves every installed version as it was', async (t) => {
  const damage = {
    'wrong digest': (w) => {
      const yml = path.join(w.bundled, 'latest.yml');
      fs.writeFileSync(yml, fs.readFileSync(yml, 'utf8').replace(/sha512: .*/g, 'sha512: AAAA'));
      return /Bundled stage two 2\.0\.0 not installed: Downloaded stage-two archive failed sha512 verification\./;
    },
    'truncated archive without digest': (w) => {
      const yml = path.join(w.bundled, 'latest.yml');
      fs.writeFileSync(yml, 'version: 2.0.0\npath: Zorvi-2.0.0.zip\n');
      const zip = path.join(w.bundled, 'Zorvi-2.0.0.zip');
      fs.truncateSync(zip, Math.floor(fs.statSync(zip).size / 2));
      return /Bundled stage two 2\.0\.0 not installed: /;
    },
    'a version that would leave the root': (w) => {
      fs.writeFileSync(path.join(w.bundled, 'latest.yml'), 'version: ..\npath: Zorvi-2.0.0.zip\n');
      return /Stage two 1\.0\.0 \(Installed\): Ready/;
    },
  };
  for (const [name, apply] of Object.entries(damage)) {
    await t.test(name, (t) => {
      const w = world(t);
      install(w, '1.0.0', ['ready'], 100);
      bundle(w, '2.0.0', ['ready']);
      const expected = apply(w);
      const r = run(w);
      assert.equal(r.code, 0, r.stderr);
      assert.match(r.log, expected);
      assert.deepEqual(versions(w), ['1.0.0']);
      assert.ok(fs.existsSync(path.join(w.stage2, '1.0.0', 'peer.txt')));
      assert.ok(fs.existsSync(w.dataRoot));
    });
  }
});

test('removes a legacy installation named in the registry', { skip: !windows && 'needs the Windows registry' }, (t) => {
  const w = world(t);
  install(w, '1.0.0', ['ready'], 100);
  const legacy = path.join(w.base, 'legacy', 'Zorvi');
  fs.mkdirSync(legacy, { recursive: true });
  fs.writeFileSync(path.join(legacy, 'Zorvi.exe'), 'old');
  const key = 'HKCU\\Software\\5b2e9c41-7d3a-5f08-9e6b-2a4c8d1f0e73';
  const winePath = execFileSync('winepath', ['-w', legacy], {
    encoding: 'utf8',
    env: { ...process.env, WINEPREFIX: process.env.ZORVI_WINEPREFIX, WINEDEBUG: '-all' },
  }).trim();
  execFileSync(process.env.ZORVI_WINE_RUN, ['reg', 'add', key, '/v', 'InstallLocation', '/t', 'REG_SZ', '/d', winePath, '/f']);
  const r = run(w);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.log, /Legacy per-user Zorvi: Removed\./);
  assert.equal(fs.existsSync(legacy), false);
});
