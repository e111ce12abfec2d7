// The desktop program driven from outside: each test gets a private network, fresh folders, a private
// display and test pages on 4201 and 4401 whose scripts exercise the bridge and report what they saw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { page, programFile, report, root, runWorld, windows } from './lib/shell_world.mjs';

test('invoke, send and events reach the page in their exact shapes', async (t) => {
  const main = page(`
    const bridge = window.api;
    const settle = (p) => p.then((v) => ({ ok: v === undefined ? 'undefined' : v }), (e) => ({ error: e.message }));
    const nest = (depth, wrap) => { let v = 1; for (let i = 0; i < depth; i++) v = wrap(v); return v; };
    bridge.receive('app_version', (...args) => ${report("{ event: 'app_version', args }")});
    (async () => {
      const results = {
        misc: await settle(bridge.invoke('misc', ['setUpdateFeed'])),
        unknown: await settle(bridge.invoke('asarHotUpdate', null)),
        refused: await settle(bridge.invoke('vision', [])),
        clicks: await settle(bridge.invoke('registeredClickEvents')),
        debug: await settle(bridge.invoke('desktop-set-debug-tools', { enabled: 'yes' })),
        stage: await bridge.stageFile(new Uint8Array([1, 2]), { fileName: 'a.pdf' }).then((v) => v, (e) => ({ rejected: e })),
        deepArray: await settle(bridge.invoke('localFs', ['saveText', nest(500, (v) => [v])])),
        deepObject: await settle(bridge.invoke('misc', [nest(300, (v) => ({ v }))])),
        frozen: Object.isFrozen(window.api) && !Object.keys(window).includes('__zorviBridge'),
        agent: navigator.userAgent,
      };
      ${report('{ results }')};
      bridge.send('app_version');
    })();`);
  const run = await runWorld(t, { 4201: { 'index.html': main } }, ['--mode', 'test'], (r) => r.length >= 2);
  const results = run.reports.find((r) => r.results)?.results;
  assert.ok(results, run.log);
  assert.deepEqual(results.misc, { ok: { code: 200, message: 'OK', data: { provider: 's3' } } });
  assert.deepEqual(results.unknown, {
    error: "Error invoking remote method 'asarHotUpdate': Error: No handler registered for 'asarHotUpdate'",
  });
  assert.deepEqual(results.refused, { error: 'Invalid invoke channel: vision' });
  assert.deepEqual(results.clicks, { ok: 'undefined' });
  assert.deepEqual(results.debug, {
    error: "Error invoking remote method 'desktop-set-debug-tools': Error: desktop-set-debug-tools takes { enabled: boolean }.",
  });
  // The bytes cross as bytes and are staged in the temp folder's staging folder.
  const staged = path.join(run.temp, '.zorvitemp', 'a.pdf');
  const location = windows ? `C:\\users\\${os.userInfo().username}\\Temp\\.zorvitemp\\a.pdf` : staged;
  assert.deepEqual(results.stage, { code: 200, message: 'OK', data: { location, size: 2 } });
  // Data nested deeper than a call may hold is refused with a reason, never left unanswered.
  for (const [channel, deep] of [['localFs', results.deepArray], ['misc', results.deepObject]]) {
    assert.match(deep.error ?? '', new RegExp(`^Error invoking remote method '${channel}': Error: The call could not be read: JSON nested deeper than 256 levels`), JSON.stringify(deep));
  }
  assert.deepEqual([...fs.readFileSync(staged)], [1, 2]);
  assert.equal(results.frozen, true);
  // The engine's own version stands where the runtime's goes, never a placeholder.
  assert.match(results.agent, /Chrome\/(\d+(?:\.\d+){2,3}) Safari\/537\.36 Edg\/\1 .*Zorvi\/2\.0\.9 ZorviDesktop\/2\.0\.9 ZorviShell\/native$/);
  assert.doesNotMatch(results.agent, /Chrome\/0 /);
  assert.deepEqual(run.reports.find((r) => r.event), { event: 'app_version', args: [{ version: '2.0.9' }] });
  assert.match(run.log, /Zorvi 2\.0\.9 starting \(test\)/);
});

test('a frame gets no bridge and its forged message gets nothing', async (t) => {
  const main = page(`
    const frame = document.createElement('iframe');
    frame.src = '/frame.html';
    document.body.appendChild(frame);
    setTimeout(() => window.api.invoke('misc', ['other']).then((v) => ${report("{ main: v.code }")}), 1500);`);
  const frame = page(`
    const handlers = window.webkit && window.webkit.messageHandlers;
    const names = handlers ? Object.getOwnPropertyNames(handlers) : [];
    ${report("{ frame: { api: typeof window.api, bridge: typeof window.__zorviBridge } }")};
    const forged = JSON.stringify({ command: 'bridge_send', document: 'x', id: 1, payload: { channel: 'exit_app', args: [null] } });
    for (const name of ['zorvi', 'host', 'external']) {
      try { handlers[name].postMessage(forged); } catch (e) {}
    }
    try { window.chrome.webview.postMessage(forged); } catch (e) {}`);
  const run = await runWorld(t, { 4201: { 'index.html': main, 'frame.html': frame } }, ['--mode', 'test'],
    (r) => r.some((x) => x.main) && r.some((x) => x.frame), 20000);
  assert.deepEqual(run.reports.find((r) => r.frame)?.frame, { api: 'undefined', bridge: 'undefined' });
  assert.equal(run.reports.find((r) => r.main)?.main, 500, 'the program is still running and answering');
  assert.doesNotMatch(run.log, /quitting/);
});

test("a page's window.close() closes only a popup, and a sign-in popup has no bridge on any origin", async (t) => {
  const forge = `
    const forged = JSON.stringify({ command: 'bridge_send', document: 'x', id: 1, payload: { channel: 'exit_app', args: [null] } });
    const handlers = window.webkit && window.webkit.messageHandlers;
    for (const name of handlers ? Object.getOwnPropertyNames(handlers) : []) {
      try { handlers[name].postMessage(forged); } catch (e) {}
    }
    try { window.chrome.webview.postMessage(forged); } catch (e) {}`;
  const globals = "{ api: typeof window.api, bridge: typeof window.__zorviBridge, emis: typeof window.electronEmisApi }";
  const main = page(`
    const popup = window.open('http://localhost:4002/oauth2/authorize?client=zorvi');
    setTimeout(() => {
      window.close();
      setTimeout(() => window.api.invoke('misc', ['other']).then((v) => ${report("{ alive: v.code, popupClosed: popup === null || popup.closed }")}), 2000);
    }, 6000);`);
  const signIn = page(`
    ${report(`{ signIn: ${globals} }`)};
    ${forge}
    setTimeout(() => { location.href = 'http://localhost:4301/foreign.html'; }, 500);`);
  const foreign = page(`
    ${report(`{ foreign: ${globals} }`)};
    ${forge}
    setTimeout(() => window.close(), 500);`);
  const pool = page(`${report("{ pool: location.search }")}.then(() => window.close());`);
  const run = await runWorld(t, {
    4201: { 'index.html': main }, 4002: { 'oauth2/authorize': signIn }, 4301: { 'foreign.html': foreign },
    4401: { 'toolbar/preload': pool },
  }, ['--mode', 'test'], (r) => r.some((x) => x.alive), 40000);
  const none = { api: 'undefined', bridge: 'undefined', emis: 'undefined' };
  assert.deepEqual(run.reports.find((r) => r.signIn)?.signIn, none, run.log);
  assert.deepEqual(run.reports.find((r) => r.foreign)?.foreign, none, run.log);
  const alive = run.reports.find((r) => r.alive);
  assert.equal(alive?.alive, 500, run.log);
  // Under the stand-in the page's window object is the browser's own, which the program's windows do not
  // steer (see the popup test of the navigation file): there the popup's close is not seen from the opener.
  if (!windows) assert.equal(alive.popupClosed, true, 'the popup closed itself');
  assert.equal(run.reports.filter((r) => r.pool).length, 2, 'both pool pages ran');
  assert.doesNotMatch(run.log, /quitting|closed while/);
});

test('the program carries no folder of the machine that built it', () => {
  // Its resources come from beside its own file; a built-in folder of the build machine is nowhere on a
  // user's machine, and a start by a bare or relative name from another folder fell back to it.
  const program = fs.readFileSync(programFile);
  assert.equal(program.includes(Buffer.from(path.join(root, 'resources'))), false);
});

test('the presence endpoint answers allowed origins only', async (t) => {
  const main = page(`
    (async () => {
      const url = 'http://127.0.0.1:47115/zorvi-desktop/presence';
      const answer = await fetch(url).then(async (r) => ({ status: r.status, body: await r.json() }), (e) => ({ error: String(e) }));
      ${report('{ presence: answer }')};
    })();`);
  const run = await runWorld(t, { 4201: { 'index.html': main } }, ['--mode', 'test'], (r) => r.length >= 1);
  assert.deepEqual(run.reports[0]?.presence, { status: 200, body: { app: 'zorvi-desktop', version: '2.0.9' } }, run.log);
  assert.match(run.log, /Desktop presence answering on 127\.0\.0\.1:47115/);
});

test('exit_app quits with code 0 and a vetoing page keeps the program open', async (t) => {
  const main = page(`
    if (!sessionStorage.getItem('vetoed')) {
      sessionStorage.setItem('vetoed', '1');
      window.onbeforeunload = () => 'stay';
      window.api.send('exit_app');
      setTimeout(() => { window.onbeforeunload = null; ${report("{ vetoed: true }")}; window.api.send('exit_app'); }, 1000);
    }`);
  const run = await runWorld(t, { 4201: { 'index.html': main } }, ['--mode', 'test'], () => false, 20000);
  assert.equal(run.code, 0, run.log);
  assert.match(run.log, /quit cancelled: the page refused to unload/);
  assert.match(run.log, /quitting \(Nothing\)/);
});
