// An installation to update, driven from outside: the launcher in the user's programs folder, this build's
// Zorvi installed as the running version 2.0.9, and a release feed signed with a key made for the test,
// served from the 4401 pages server below /feed. The feed base and the key reach Zorvi only as an
// administrator's environment would give them (ZORVI_DESKTOP_STAGE2_BASE_URL,
// ZORVI_DESKTOP_MANIFEST_PUBLIC_KEY: the build carries no key of its own). Each start runs the launcher, or
// Zorvi itself, in the private world of world.sh and keeps that world until the test ends it.
// Under Wine the installation lies in the prefix's profile folders (Wine gives a program those whatever the
// environment says), each version beside the WebView2 stand-in, and the prefix's system folder holds the
// PowerShell stand-in of tests/peers, which takes a program as validly signed by the publisher when the
// test has marked it (`signed`).
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { endWine, root, stageTwoPids, wineProfile } from './shell_world.mjs';

const platform = process.env.ZORVI_E2E_PLATFORM ?? 'linux';
const build = process.env.ZORVI_E2E_BUILD ?? path.join(root, 'build', platform);
const exe = platform === 'windows' ? '.exe' : '';
const shellBinary = path.join(build, 'bin', `Zorvi${exe}`);
const launcherBinary = path.join(build, 'bin', `zorvi-launcher${exe}`);
const peerBinary = path.join(build, 'peers', `zorvi_stage_two_peer${exe}`);
const windows = platform === 'windows';

export const runningVersion = '2.0.9';
export const feedBase = 'http://127.0.0.1:4401/feed';

const readOr = (file, fallback = '') => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return fallback;
  }
};

export function updateWorld(t) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvi-update-e2e-'));
  t.after(() => fs.rmSync(base, { recursive: true, force: true, maxRetries: 5 }));
  const w = { base, local: path.join(base, 'local'), tmp: path.join(base, 'tmp') };
  for (const dir of ['local', 'home', 'runtime', 'tmp']) fs.mkdirSync(path.join(base, dir), { mode: 0o700 });
  if (windows) {
    Object.assign(w, { local: wineProfile().local, tmp: wineProfile().temp });
    endWine();
    placePowerShell();
    const clear = () => {
      for (const name of ['Zorvi', 'Programs/Zorvi', 'peer-log.txt', 'powershell-log.txt']) fs.rmSync(path.join(w.local, name), { recursive: true, force: true });
      for (const name of ['zorvi-stage1', 'zorvi-stage2', '.zorvitemp']) fs.rmSync(path.join(w.tmp, name), { recursive: true, force: true });
    };
    clear();
    t.after(clear);
    fs.mkdirSync(w.tmp, { recursive: true });
  }
  for (const port of ['4201', '4401', '4301']) fs.mkdirSync(path.join(base, 'pages', port), { recursive: true });
  w.feed = path.join(base, 'pages', '4401', 'feed');
  w.install = path.join(w.local, 'Programs', 'Zorvi');
  fs.mkdirSync(w.install, { recursive: true });
  w.launcher = path.join(w.install, `zorvi-launcher${exe}`);
  fs.copyFileSync(launcherBinary, w.launcher);
  fs.chmodSync(w.launcher, 0o755);
  w.dataRoot = path.join(w.local, 'Zorvi', 'Desktop');
  w.stage2 = path.join(w.dataRoot, 'stage2');

  const feed = releaseFeed(w.feed, path.join(base, 'signing.pem'));
  w.signingKey = feed.signingKey;
  w.publicKey = feed.publicKey;

  // A version folder whose Zorvi.exe was written `age` seconds ago; the launcher starts the newest first.
  const place = (dir, binary, age) => {
    fs.mkdirSync(dir, { recursive: true });
    fs.copyFileSync(binary, path.join(dir, 'Zorvi.exe'));
    fs.chmodSync(path.join(dir, 'Zorvi.exe'), 0o755);
    const when = new Date(Date.now() - age * 1000);
    fs.utimesSync(path.join(dir, 'Zorvi.exe'), when, when);
  };
  w.installShell = (age = 1000) => {
    const dir = path.join(w.stage2, runningVersion);
    place(dir, shellBinary, age);
    if (windows) fs.copyFileSync(path.join(build, 'standin', 'WebView2Loader.dll'), path.join(dir, 'WebView2Loader.dll'));
  };
  // The stand-in stage two of tests/peers, steered by its peer.txt.
  w.installPeer = (version, modes, age) => {
    const dir = path.join(w.stage2, version);
    place(dir, peerBinary, age);
    fs.writeFileSync(path.join(dir, 'peer.txt'), modes.join('\n') + '\n');
  };
  // Publishes the stand-in as `version` in the signed feed, with `fillerBytes` of random data beside it
  // so that its download, digest and unpacking take a while; with `signed` its Zorvi.exe carries the mark
  // that the PowerShell stand-in takes for the publisher's valid signature.
  w.publish = (version, modes, fillerBytes = 0, { signed = false } = {}) => {
    const source = path.join(base, `release-${version}`);
    place(source, peerBinary, 0);
    if (signed) markSigned(path.join(source, 'Zorvi.exe'));
    fs.writeFileSync(path.join(source, 'peer.txt'), modes.join('\n') + '\n');
    if (fillerBytes > 0) fs.writeFileSync(path.join(source, 'filler.bin'), crypto.randomBytes(fillerBytes));
    feed.publish(source, version);
  };
  w.setPage = (html) => fs.writeFileSync(path.join(base, 'pages', '4201', 'index.html'), html);
  w.signal = (name) => fs.writeFileSync(path.join(base, 'pages', '4201', name), 'go');

  w.reports = () =>
    readOr(path.join(base, 'report.jsonl'))
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  w.shellLog = () => readOr(path.join(w.dataRoot, 'logs', 'shell.log'));
  w.launcherLog = () => readOr(path.join(w.dataRoot, 'logs', 'launcher.log'));
  w.launchState = () => JSON.parse(readOr(path.join(w.dataRoot, 'launch-state.json'), 'null'));
  w.updateState = () => JSON.parse(readOr(path.join(w.stage2, 'update-state.json'), 'null'));
  w.versions = () => (fs.existsSync(w.stage2) ? fs.readdirSync(w.stage2).filter((n) => n !== 'update-state.json').sort() : []);
  w.peerLog = () => readOr(path.join(w.local, 'peer-log.txt'));
  // A Windows peer writes its log in text mode, with CRLF.
  w.peerStarts = () =>
    w.peerLog()
      .split(/\r?\n/)
      .filter((l) => l.startsWith('start '))
      .map((l) => l.split(' ')[1]);
  // Processes started from a version folder: the running stage two and anything it started from there.
  w.stageTwoPids = () => stageTwoPids(w.stage2);
  w.killStageTwo = () => {
    for (const pid of w.stageTwoPids()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
  };

  // Starts the launcher (or with `direct`, Zorvi itself) with `args`, and resolves once `until(w)` holds
  // or `limit` ms have passed: then every stage two is killed and the world closed.
  w.start = ({ args = [], until, limit = 30000, direct = false, env = {} }) => {
    fs.rmSync(path.join(base, 'stop'), { force: true });
    fs.rmSync(path.join(base, 'report.jsonl'), { force: true });
    const binary = direct ? path.join(w.stage2, runningVersion, 'Zorvi.exe') : w.launcher;
    const child = spawn('unshare', ['-rnm', path.join(root, 'tests/e2e/lib/world.sh'), base, ...args], {
      env: {
        ...process.env,
        ZORVI_BINARY: binary,
        WORLD_STAGE_TWO: '1',
        TMPDIR: path.join(base, 'tmp'),
        ...(windows
          ? { WORLD_RUNNER: path.join(root, 'tests/e2e/lib/wine_program.sh'), WORLD_RELAY: path.join(root, 'tests/webview2_standin/relay.mjs') }
          : {}),
        GIO_USE_PROXY_RESOLVER: 'dummy',
        ZORVI_DESKTOP_STAGE2_BASE_URL: feedBase,
        ZORVI_DESKTOP_MANIFEST_PUBLIC_KEY: w.publicKey,
        ZORVI_DESKTOP_BOOTSTRAPPER_BASE_URL: 'http://127.0.0.1:4401/launcher',
        ...env,
      },
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    const started = Date.now();
    return new Promise((resolve) => {
      let ending = false;
      const poll = setInterval(async () => {
        if (ending) return;
        const done = Date.now() - started > limit || (await until(w));
        if (!done) return;
        ending = true;
        clearInterval(poll);
        // The launcher first, so that it cannot count the stop as a crash and start the version again.
        try {
          process.kill(Number(readOr(path.join(base, 'zorvi.pid'))), 'SIGKILL');
        } catch {}
        w.killStageTwo();
        fs.writeFileSync(path.join(base, 'stop'), '');
      }, 100);
      child.on('exit', () => {
        clearInterval(poll);
        w.killStageTwo();
        if (windows) endWine(path.join(base, 'tmp'));
        resolve({ timedOut: Date.now() - started > limit, out, stderr: readOr(path.join(base, 'zorvi.log')) });
      });
    });
  };
  return w;
}

// A release feed in `folder`, signed with a key made for the test and kept in `signingKey`: `publicKey` is
// the key to give Zorvi, and `publish(source, version)` packs the program folder `source` into the feed as
// that version, replacing the feed's manifest.
export function releaseFeed(folder, signingKey) {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(signingKey, privateKey.export({ type: 'pkcs8', format: 'pem' }), { mode: 0o600 });
  return {
    signingKey,
    publicKey: publicKey.export({ type: 'spki', format: 'pem' }),
    publish: (source, version) => execFileSync(path.join(root, 'scripts', 'package'), ['--sign', signingKey, source, version, folder]),
  };
}

// Marks a program as validly signed by the publisher, for the PowerShell stand-in: a last line that
// Windows ignores when it starts the program.
export function markSigned(file) {
  // The name the build expects in the subject of a valid signature.
  const publisher = /^ZORVI_PUBLISHER_NAME:STRING=(.*)$/m.exec(readOr(path.join(build, 'CMakeCache.txt')))?.[1] ?? 'Zorvi';
  fs.appendFileSync(file, `\nzorvi-test-signature CN=${publisher}\n`);
}

// Puts the PowerShell stand-in where the updater starts Windows PowerShell, in the prefix's system folder.
export function placePowerShell() {
  const folder = path.join(process.env.ZORVI_WINEPREFIX, 'drive_c', 'windows', 'system32', 'WindowsPowerShell', 'v1.0');
  fs.mkdirSync(folder, { recursive: true });
  fs.copyFileSync(path.join(build, 'peers', 'powershell.exe'), path.join(folder, 'powershell.exe'));
}

// The test page: reports every update event, then runs `script` with `bridge` (the page's window.api),
// `report` and `waitFor` (a file of the page server appearing, see signal) in scope.
export const updatePage = (script) => `<!doctype html><meta charset="utf-8"><body><script>
const bridge = window.api;
const report = (what) => fetch('/report', { method: 'POST', body: JSON.stringify(what) });
const waitFor = async (name) => { while (!(await fetch('/' + name)).ok) await new Promise((r) => setTimeout(r, 100)); };
for (const channel of ['update_progress', 'update_downloaded', 'update_fail', 'update_withdrawn'])
  bridge.receive(channel, (...args) => report({ event: channel, args }));
(async () => { ${script} })().catch((e) => report({ error: String(e) }));
</script></body>`;
