// The toolbar end-to-end rig: Zorvi in a private network and display with toolbar pages on the extension
// origin, driven by a test script that waits on events (reports of the pages, lines of the log, windows on
// the display), never on fixed sleeps. The script steers the main page by creating step files that the
// page polls for.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { endWine, windows, windowsWorld } from './shell_world.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const platform = process.env.ZORVI_E2E_PLATFORM ?? 'linux';
const build = process.env.ZORVI_E2E_BUILD ?? path.join(root, 'build', platform);
const binary = path.join(build, 'bin', platform === 'windows' ? 'Zorvi.exe' : 'Zorvi');

// Generous: CI runs four of these worlds at once on a loaded machine.
export const deadline = Number(process.env.ZORVI_E2E_DEADLINE ?? 90000);

export const page = (script) => `<!doctype html><meta charset="utf-8"><body style="margin:0"><script>${script}</script></body>`;

// Script shared by the main page: report, wait for a step, open a toolbar.
export const mainPrelude = `
  const api = window.api;
  const report = (o) => fetch('/report', { method: 'POST', body: JSON.stringify(o) });
  const step = async (name) => {
    while (!(await fetch('/steps/' + name).then((r) => r.ok, () => false))) await new Promise((r) => setTimeout(r, 100));
  };
  const callToolbar = (component, event, state = null) => api.invoke('toolbar', [{ component, state, event }]);
  const openToolbar = (component, data) => callToolbar(component, data ? { type: 'open', data } : { type: 'open' });
  api.receive('toolbar:main', (messages) => {
    const message = messages[0];
    report({ main: message });
    // Answers every request at once, before the asking toolbar's own call has resolved.
    if (message.event && message.event.type === 'request') {
      api.send(message.event.requestId, [{ event: { source: message.component, complete: true }, data: 'answer' }]);
    }
  });
  report({ page: 'main' });`;

// One page for every toolbar kind. A pool page becomes the toolbar it is handed without a page load.
export const toolbarPage = page(`(() => {
  const api = window.api;
  const doc = Math.random().toString(36).slice(2);
  const report = (o) => fetch('/report', { method: 'POST', body: JSON.stringify(o) });
  let kind = location.pathname.split('/')[2];
  let component = new URLSearchParams(location.search).get('id');
  const callToolbar = (event, state = null) => api.invoke('toolbar', [{ component, state, event }]);
  document.body.style.cssText = 'margin:0;width:240px;height:120px;background:#2a6;user-select:none';
  const order = [];
  function become() {
    if (component.startsWith('vetoer')) window.onbeforeunload = () => 'stay';
    if (component.startsWith('silent')) window.onbeforeunload = () => { throw new Error('no answer'); };
    report({ toolbar: component, kind, doc, search: location.search });
    api.receive('toolbar:' + component, (messages) => {
      const message = messages[0];
      if (kind === 'preload' && message.event && message.event.type === 'open') {
        const url = message.event.data.url;
        history.replaceState(null, '', url.pathname + url.search);
        kind = url.pathname.split('/')[2];
        component = message.state.id;
        return become();
      }
      if (message.event && message.event.complete) order.push('answer');
      report({ toolbar: component, got: message, order });
    });
    if (kind === 'preload') return;
    callToolbar({ type: 'ready' }, { width: 240, height: 120 }).then(() => {
      report({ toolbar: component, ready: true, doc });
      if (component.startsWith('asker')) {
        callToolbar({ type: 'request', requestId: 'toolbar:api:' + component + ':1', data: { service: 'patients', method: 'search' } })
          .then((reply) => { order.push(reply); report({ toolbar: component, reply, order: order.slice() }); });
      }
    });
  }
  api.receive('toolbar-patient-context-update', (context) => report({ toolbar: component, context }));
  let dragging = false;
  document.addEventListener('mousedown', (e) => {
    dragging = true;
    callToolbar({ type: 'drag', data: { phase: 'start' } }).then(() => report({ toolbar: component, drag: 'start' }));
  });
  document.addEventListener('mousemove', () => dragging && callToolbar({ type: 'drag', data: { phase: 'move' } }));
  document.addEventListener('mouseup', () => {
    dragging = false;
    callToolbar({ type: 'drag', data: { phase: 'end' } });
  });
  become();
})();`);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts Zorvi with `mainScript` as the main page and the toolbar pages on 4401, then runs
// `drive(world)`; resolves with the exit code, the log and the reports once Zorvi has ended (it is ended
// when `drive` returns without having quit it).
export function runToolbarWorld(t, mainScript, drive) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvi-toolbar-e2e-'));
  if (!process.env.ZORVI_E2E_KEEP) t.after(() => fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 }));
  for (const sub of ['local', 'home', 'runtime']) fs.mkdirSync(path.join(dir, sub), { mode: 0o700 });
  const pages = { 4201: { 'index.html': page('(() => {' + mainPrelude + mainScript + '})();') }, 4401: {}, 4301: {} };
  for (const kind of ['widget', 'action', 'preload']) pages[4401][`toolbar/${kind}/index.html`] = toolbarPage;
  for (const [port, files] of Object.entries(pages)) {
    for (const [file, html] of Object.entries(files)) {
      const target = path.join(dir, 'pages', port, file);
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.writeFileSync(target, html);
    }
  }
  fs.mkdirSync(path.join(dir, 'pages', '4201', 'steps'), { recursive: true });

  const world = {
    dir,
    reports: () =>
      fs.existsSync(path.join(dir, 'report.jsonl'))
        ? fs.readFileSync(path.join(dir, 'report.jsonl'), 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l))
        : [],
    log: () => (fs.existsSync(path.join(dir, 'zorvi.log')) ? fs.readFileSync(path.join(dir, 'zorvi.log'), 'utf8') : ''),
    step: (name) => fs.writeFileSync(path.join(dir, 'pages', '4201', 'steps', name), 'go'),
    ended: false,
    // Polls `check` until it gives something truthy; fails with `what` and the log at the deadline.
    async until(what, check, limit = deadline) {
      const started = Date.now();
      for (;;) {
        if (world.ended) throw new Error(`Zorvi ended while waiting for ${what}\n${world.log()}`);
        const value = await check();
        if (value) return value;
        if (Date.now() - started > limit) throw new Error(`timed out waiting for ${what}\n${world.log()}`);
        await sleep(150);
      }
    },
    async exited(limit = deadline) {
      const started = Date.now();
      while (!world.ended) {
        if (Date.now() - started > limit) throw new Error(`Zorvi did not end\n${world.log()}`);
        await sleep(150);
      }
    },
    display: () => (fs.existsSync(path.join(dir, 'display')) ? fs.readFileSync(path.join(dir, 'display'), 'utf8').trim() : ''),
    xdotool: (...args) => {
      try {
        return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: world.display() }, encoding: 'utf8' }).trim();
      } catch {
        return '';
      }
    },
  };

  return new Promise((resolve, reject) => {
    const child = spawn('unshare', ['-rnm', path.join(root, 'tests/e2e/lib/world.sh'), dir, '--mode', 'test'], {
      env: { ...process.env, ...(windows ? windowsWorld(t, dir) : { ZORVI_BINARY: binary }), GIO_USE_PROXY_RESOLVER: 'dummy' },
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    const stopZorvi = () => {
      try {
        process.kill(Number(fs.readFileSync(path.join(dir, 'zorvi.pid'), 'utf8')), 'SIGKILL');
      } catch {}
    };
    let failure = null;
    child.on('exit', () => {
      if (windows) endWine(path.join(dir, 'tmp'));
      world.ended = true;
      const code = /exit (\d+)/.exec(out)?.[1];
      const result = { code: code === undefined ? null : Number(code), log: world.log(), reports: world.reports() };
      if (failure) reject(failure);
      else resolve(result);
    });
    drive(world).then(
      () => stopZorvi(),
      (error) => {
        failure = error;
        stopZorvi();
      },
    );
  });
}
