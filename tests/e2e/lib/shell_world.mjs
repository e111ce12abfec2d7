// Runs the desktop program in a world of its own: a private network, fresh folders, a private display
// and test pages on 4201 (the application), 4401 and 4301 (a foreign origin) whose scripts report what they
// saw. Links handed to the desktop are recorded instead of opened.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const platform = process.env.ZORVI_E2E_PLATFORM ?? 'linux';
const build = process.env.ZORVI_E2E_BUILD ?? path.join(root, 'build', platform);
const binary = path.join(build, 'bin', platform === 'windows' ? 'Zorvi.exe' : 'Zorvi');

export const report = (what) => `fetch('/report',{method:'POST',body:JSON.stringify(${what})})`;

// Starts Zorvi in its world with `pages` ({port: {file: html}}) and resolves with its exit, its log and
// the reports of the pages, once `until(reports)` holds or the time is up (then Zorvi is ended).
export function runWorld(t, pages, args, until, limit = 30000, env = {}) {
  const world = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvi-shell-e2e-'));
  t.after(() => fs.rmSync(world, { recursive: true, force: true }));
  for (const dir of ['local', 'home', 'runtime']) fs.mkdirSync(path.join(world, dir), { mode: 0o700 });
  for (const port of ['4201', '4401', '4301']) {
    const folder = path.join(world, 'pages', port);
    fs.mkdirSync(folder, { recursive: true });
    for (const [file, html] of Object.entries(pages[port] ?? {})) fs.writeFileSync(path.join(folder, file), html);
  }
  const reports = () =>
    fs.existsSync(path.join(world, 'report.jsonl'))
      ? fs.readFileSync(path.join(world, 'report.jsonl'), 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l))
      : [];
  return new Promise((resolve) => {
    const child = spawn('unshare', ['-rnm', path.join(root, 'tests/e2e/lib/world.sh'), world, ...args], {
      env: { ...process.env, ZORVI_BINARY: binary, GIO_USE_PROXY_RESOLVER: 'dummy', ...env },
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    const stopZorvi = () => {
      try {
        process.kill(Number(fs.readFileSync(path.join(world, 'zorvi.pid'), 'utf8')), 'SIGKILL');
      } catch {}
    };
    const started = Date.now();
    const poll = setInterval(() => {
      if (until(reports(), world) || Date.now() - started > limit) stopZorvi();
    }, 200);
    child.on('exit', () => {
      clearInterval(poll);
      const log = fs.existsSync(path.join(world, 'zorvi.log')) ? fs.readFileSync(path.join(world, 'zorvi.log'), 'utf8') : '';
      const code = /exit (\d+)/.exec(out)?.[1];
      const read = (name) => (fs.existsSync(path.join(world, name)) ? fs.readFileSync(path.join(world, name), 'utf8') : '');
      const opened = read('opened.txt').split('\n').filter(Boolean);
      resolve({ code: code === undefined ? null : Number(code), log, reports: reports(), world, opened, second: read('second.log') });
    });
  });
}

export const page = (script) => `<!doctype html><meta charset="utf-8"><body><script>${script}</script></body>`;
