// Runs the desktop program in a world of its own: a private network, fresh folders, a private display
// and test pages on 4201 (the application), 4401, 4301 (a foreign origin) and 4002 (the local sign-in server)
// whose scripts report what they saw. Links handed to the desktop are recorded instead of opened.
// A Windows build runs under Wine with the WebView2 stand-in beside Zorvi.exe, whose pages a headless
// browser shows (tests/webview2_standin/relay.mjs, started in each world). Wine gives a program the profile
// folders of its prefix whatever the environment says, so there the worlds run one at a time and the
// folders of `wineProfile` stand for the world's local and temp folders; each world clears what Zorvi left.
// A world may also ship the build's 64-bit TWAIN worker in the program's resources, as a release does.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const platform = process.env.ZORVI_E2E_PLATFORM ?? 'linux';
export const windows = platform === 'windows';
const build = process.env.ZORVI_E2E_BUILD ?? path.join(root, 'build', platform);
const exe = windows ? '.exe' : '';
const binary = path.join(build, 'bin', `Zorvi${exe}`);
export const programFile = binary;

// The prefix's profile folders that a program under Wine uses for the local and temp folders.
export function wineProfile() {
  const profile = path.join(process.env.ZORVI_WINEPREFIX, 'drive_c', 'users', os.userInfo().username);
  return { local: path.join(profile, 'AppData', 'Local'), temp: path.join(profile, 'Temp') };
}

// Ends the prefix's Wine server and every program of it. Wine keeps a server's socket below TMPDIR, so a
// world, whose programs have a TMPDIR of their own, has a server of its own; `tmp` names that folder.
// Wine's desktop lives as long as its server and keeps to the display it started on, so each world ends
// with its server, and the world starts once the runner's own server (from the launcher's tests, say)
// has ended.
export function endWine(tmp) {
  const env = { ...process.env, WINEPREFIX: process.env.ZORVI_WINEPREFIX };
  if (tmp) env.TMPDIR = tmp;
  for (const args of [['-k'], ['-w']]) {
    try {
      execFileSync('/usr/lib/wine/wineserver64', args, { env, stdio: 'ignore', timeout: 20000 });
    } catch {}
  }
}

// The processes started from a program of the folder `stage2` (the installed versions). A Linux process
// is known by its program file; under Wine every program's file is Wine's own, but a program's own file
// stays mapped into its process, so there it is a process that maps a file of that folder.
export function stageTwoPids(stage2) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = fs.readlinkSync(`/proc/${entry}/exe`);
      const started = windows
        ? exe.includes('/wine') && fs.readFileSync(`/proc/${entry}/maps`, 'utf8').includes(` ${stage2}${path.sep}`)
        : exe.startsWith(stage2 + path.sep);
      if (started) pids.push(Number(entry));
    } catch {}
  }
  return pids;
}

// What a world adds to the environment on Windows: the runner, the relay and the program folder, which
// holds Zorvi.exe, the stand-in loader and the assets, with `twain` the TWAIN worker too (or, given
// `launcher`, that launcher, whose stage two holds them). Clears what an earlier Zorvi left in the profile.
export function windowsWorld(t, world, launcher, { twain = false } = {}) {
  endWine();
  let program = launcher;
  if (!launcher) {
    const folder = path.join(world, 'program');
    layOutProgram(folder, { twain });
    program = path.join(folder, 'Zorvi.exe');
  }
  const { local, temp } = wineProfile();
  const clear = () => {
    fs.rmSync(path.join(local, 'Zorvi'), { recursive: true, force: true });
    fs.rmSync(path.join(temp, '.zorvitemp'), { recursive: true, force: true });
    fs.rmSync(path.join(temp, 'zorvi-stage2'), { recursive: true, force: true });
  };
  clear();
  t.after(clear);
  return {
    ZORVI_BINARY: program,
    WORLD_RUNNER: path.join(root, 'tests/e2e/lib/wine_program.sh'),
    WORLD_RELAY: path.join(root, 'tests/webview2_standin/relay.mjs'),
  };
}

// A program folder as it ships: Zorvi.exe and its assets, and on Windows the stand-in loader beside them
// and, with `twain`, the 64-bit TWAIN worker.
export function layOutProgram(folder, { twain = false } = {}) {
  fs.mkdirSync(path.join(folder, 'resources'), { recursive: true });
  fs.copyFileSync(binary, path.join(folder, 'Zorvi.exe'));
  fs.chmodSync(path.join(folder, 'Zorvi.exe'), 0o755);
  if (windows) fs.copyFileSync(path.join(build, 'standin', 'WebView2Loader.dll'), path.join(folder, 'WebView2Loader.dll'));
  fs.cpSync(path.join(root, 'resources', 'assets'), path.join(folder, 'resources', 'assets'), { recursive: true });
  if (windows && twain) {
    fs.mkdirSync(path.join(folder, 'resources', 'twain'));
    const worker = 'zorvi-twain-worker-x64.exe';
    fs.copyFileSync(path.join(build, 'twain', worker), path.join(folder, 'resources', 'twain', worker));
  }
}

// An install folder as a release ships it: the launcher beside the packed stage two (Zorvi.exe and its
// assets), which the launcher installs on its first start. Returns the launcher's path.
function layOutInstall(world) {
  const stage2 = path.join(world, 'stage2');
  layOutProgram(stage2);
  const install = path.join(world, 'install');
  const launcher = path.join(install, `zorvi-launcher${exe}`);
  fs.mkdirSync(install);
  fs.copyFileSync(path.join(build, 'bin', `zorvi-launcher${exe}`), launcher);
  fs.chmodSync(launcher, 0o755);
  execFileSync(path.join(root, 'scripts', 'package'), [stage2, '2.0.9', path.join(install, 'resources', 'bundled-stage2')]);
  return launcher;
}

export const report = (what) => `fetch('/report',{method:'POST',body:JSON.stringify(${what})})`;

// Starts Zorvi in its world with `pages` ({port: {file: html}}, or a function of the world's folder that
// gives them) and resolves with its exit, its log and
// the reports of the pages, once `until(reports)` holds or the time is up (then Zorvi is ended).
// With `throughLauncher` the world starts Zorvi's launcher from an install folder instead, and lasts while
// the installed Zorvi runs; `twain` ships the TWAIN worker beside a Windows build.
export function runWorld(t, pages, args, until, limit = 30000, env = {}, { throughLauncher = false, twain = false } = {}) {
  const world = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvi-shell-e2e-'));
  if (!process.env.ZORVI_E2E_KEEP) t.after(() => fs.rmSync(world, { recursive: true, force: true, maxRetries: 5 }));
  for (const dir of ['local', 'home', 'runtime']) fs.mkdirSync(path.join(world, dir), { mode: 0o700 });
  if (typeof pages === 'function') pages = pages(world);
  for (const port of ['4201', '4401', '4301', '4002']) {
    const folder = path.join(world, 'pages', port);
    fs.mkdirSync(folder, { recursive: true });
    for (const [file, html] of Object.entries(pages[port] ?? {})) {
      fs.mkdirSync(path.dirname(path.join(folder, file)), { recursive: true });
      fs.writeFileSync(path.join(folder, file), html);
    }
  }
  const reports = () =>
    fs.existsSync(path.join(world, 'report.jsonl'))
      ? fs.readFileSync(path.join(world, 'report.jsonl'), 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l))
      : [];
  const launcher = throughLauncher ? layOutInstall(world) : undefined;
  const started = {
    ...(windows ? windowsWorld(t, world, launcher, { twain }) : { ZORVI_BINARY: launcher ?? binary }),
    ...(throughLauncher ? { WORLD_STAGE_TWO: '1' } : {}),
  };
  return new Promise((resolve) => {
    const start = (attempt) => {
      const child = spawn('unshare', ['-rnm', path.join(root, 'tests/e2e/lib/world.sh'), world, ...args], {
        env: { ...process.env, ...started, GIO_USE_PROXY_RESOLVER: 'dummy', ...env },
      });
      let out = '';
      child.stdout.on('data', (d) => (out += d));
      const stopZorvi = () => {
        fs.writeFileSync(path.join(world, 'stop'), '');
        try {
          process.kill(Number(fs.readFileSync(path.join(world, 'zorvi.pid'), 'utf8')), 'SIGKILL');
        } catch {}
      };
      const since = Date.now();
      const poll = setInterval(() => {
        if (until(reports(), world) || Date.now() - since > limit) stopZorvi();
      }, 200);
      child.on('exit', () => {
        clearInterval(poll);
        if (windows) endWine(path.join(world, 'tmp'));
        const log = fs.existsSync(path.join(world, 'zorvi.log')) ? fs.readFileSync(path.join(world, 'zorvi.log'), 'utf8') : '';
        const code = /exit (\d+)/.exec(out)?.[1];
        const read = (name) => (fs.existsSync(path.join(world, name)) ? fs.readFileSync(path.join(world, name), 'utf8') : '');
        const opened = read('opened.txt').split('\n').filter(Boolean);
        const { local, temp } = windows ? wineProfile() : { local: path.join(world, 'local'), temp: path.join(world, 'tmp') };
        // Wine's desktop, started afresh in each world, now and then refuses a program's first window on a
        // loaded machine before the program has done anything: that start is made once more, and said.
        if (windows && attempt === 1 && /the desktop refused the event loop's window/.test(log)) {
          console.log(`${t.name}: Wine's desktop refused Zorvi's first window; starting the world again`);
          for (const name of ['zorvi.log', 'report.jsonl', 'opened.txt', 'second.log', 'relay.ready', 'stop']) fs.rmSync(path.join(world, name), { force: true });
          return start(2);
        }
        resolve({ code: code === undefined ? null : Number(code), log, reports: reports(), world, local, temp, opened, second: read('second.log') });
      });
    };
    start(1);
  });
}

export const page = (script) => `<!doctype html><meta charset="utf-8"><body><script>${script}</script></body>`;
