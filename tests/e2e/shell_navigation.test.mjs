// Where pages may go: the main window keeps its origin, frames follow the frame rule, popups get no
// bridge, outside links go to the desktop's opener, failed loads come back, and a second start hands its
// link to the first.
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { page, report, runWorld, windows } from './lib/shell_world.mjs';

const foreign = 'http://127.0.0.1:4301';

test('the main window keeps its origin and hands outside links to the opener', async (t) => {
  // Each refused navigation leaves the page running, so one script walks through all of them.
  const main = page(`
    const steps = [
      () => { location = '${foreign}/away.html'; },
      () => { location = '/hop'; },
      () => { location = 'mailto:someone@example.org'; },
      () => { location = 'data:text/html,away'; },
      // A host that never answers: the link still goes outside, and the page is not reloaded under it.
      () => { location = 'http://unreachable.invalid/x'; },
    ];
    let at = 0;
    // The report must have arrived before the next navigation begins, or the engine may drop it.
    const next = async () => {
      await ${report("{ at, href: location.href, api: typeof window.api }")};
      if (at < steps.length) { steps[at++](); setTimeout(next, 1200); }
    };
    next();`);
  const away = page(report("{ foreign: location.href }"));
  const run = await runWorld(t, { 4201: { 'index.html': main, 'hop.redirect': `${foreign}/away.html` }, 4301: { 'away.html': away } },
    ['--mode', 'test'], (r) => r.some((x) => x.at === 5), 30000);
  assert.equal(run.reports.filter((r) => r.at !== undefined).length, 6, run.log);
  for (const r of run.reports.filter((x) => x.at !== undefined)) {
    assert.deepEqual(r, { at: r.at, href: 'http://localhost:4201/', api: 'object' });
  }
  assert.equal(run.reports.some((r) => r.foreign), false, 'the foreign page never ran in the window');
  assert.deepEqual(run.opened, [`${foreign}/away.html`, `${foreign}/away.html`, 'mailto:someone@example.org',
    'http://unreachable.invalid/x']);
  assert.equal((run.log.match(/\[navigation\] openExternalUrl/g) ?? []).length, 4);
  assert.doesNotMatch(run.log, /page load failed/);
});

test('an embedded foreign frame navigates freely', async (t) => {
  const main = page(`const f = document.createElement('iframe'); f.src = '${foreign}/f1.html'; document.body.appendChild(f);`);
  const pages = {
    4201: { 'index.html': main },
    4301: {
      'f1.html': page(`${report("{ frame: 1 }")}.then(() => { location = '/f2.html'; });`),
      'f2.html': page(`${report("{ frame: 2 }")}.then(() => { location = 'http://127.0.0.1:4401/f3.html'; });`),
    },
    4401: { 'f3.html': page(report("{ frame: 3, api: typeof window.api }")) },
  };
  const run = await runWorld(t, pages, ['--mode', 'test'], (r) => r.some((x) => x.frame === 3), 20000);
  assert.deepEqual(run.reports.filter((r) => r.frame).map((r) => r.frame), [1, 2, 3], run.log);
  assert.equal(run.reports.find((r) => r.frame === 3).api, 'undefined');
  assert.deepEqual(run.opened, []);
});

test("a frame of the application is held to the application's origin", async (t) => {
  const main = page(`const f = document.createElement('iframe'); f.src = '/inner.html'; document.body.appendChild(f);`);
  const inner = page(`
    if (!sessionStorage.getItem('left')) {
      sessionStorage.setItem('left', '1');
      location = '${foreign}/f1.html';
      setTimeout(() => ${report("{ stayed: location.href }")}, 1500);
    }`);
  const run = await runWorld(t, { 4201: { 'index.html': main, 'inner.html': inner }, 4301: { 'f1.html': page(report("{ frame: 1 }")) } },
    ['--mode', 'test'], (r) => r.some((x) => x.stayed), 20000);
  assert.equal(run.reports.find((r) => r.stayed)?.stayed, 'http://localhost:4201/inner.html', run.log);
  assert.equal(run.reports.some((r) => r.frame), false);
  assert.deepEqual(run.opened, [`${foreign}/f1.html`]);
});

test('popups: a page of the origin opens without the bridge, others go to the opener', {
  skip: windows && "the stand-in's browser makes a page's window before the shell is asked, so window.open's result and the popup's size are the browser's",
}, async (t) => {
  const main = page(`
    const same = window.open('/popup.html', '_blank', 'width=300,height=200');
    const outside = window.open('${foreign}/x.html');
    ${report("{ opener: { same: same === null, outside: outside === null } }")};`);
  const popup = page(`
    ${report("{ popup: { api: typeof window.api, width: innerWidth, height: innerHeight, opener: window.opener === null } }")};
    const again = window.open('${foreign}/y.html');
    ${report("{ again: again === null }")};`);
  const run = await runWorld(t, { 4201: { 'index.html': main, 'popup.html': popup } }, ['--mode', 'test'],
    (r) => r.some((x) => x.again !== undefined), 20000);
  assert.deepEqual(run.reports.find((r) => r.opener)?.opener, { same: true, outside: true }, run.log);
  assert.deepEqual(run.reports.find((r) => r.popup)?.popup, { api: 'undefined', width: 1280, height: 800, opener: true });
  assert.equal(run.reports.find((r) => r.again !== undefined)?.again, true);
  assert.deepEqual(run.opened.sort(), [`${foreign}/x.html`, `${foreign}/y.html`]);
});

test('an offline start signals ready, then reloads with back-off until the page comes', async (t) => {
  const main = page(report("{ loaded: location.href }"));
  // Zorvi under Wine takes seconds to start: its pages come later there, so that its first loads fail too.
  const late = windows ? 12 : 4;
  const run = await runWorld(t, { 4201: { 'index.html': main } }, ['--mode', 'test'], (r) => r.some((x) => x.loaded), 30000 + late * 1000,
    { WORLD_LATE: `4201 ${late}` });
  assert.equal(run.reports.find((r) => r.loaded)?.loaded, 'http://localhost:4201/', run.log);
  const delays = [...run.log.matchAll(/page load failed \((-?\d+)\); reloading in (\d+)s/g)].map((m) => Number(m[2]));
  assert.deepEqual(delays.slice(0, 3), [0, 1, 2], run.log);
  const ready = run.log.indexOf('main window loaded; signalled stage one');
  assert.ok(ready >= 0 && ready < run.log.indexOf('reloading in 1s'), 'the first failed load counts as finished');
  assert.equal((run.log.match(/signalled stage one/g) ?? []).length, 1);
});

test('a second start hands its link to the first and ends', async (t) => {
  const main = page(`window.api.receive('deeplink_nav', (...args) => ${report("{ link: args }")});`);
  const run = await runWorld(t, { 4201: { 'index.html': main } }, ['--mode', 'test'], (r) => r.some((x) => x.link), 20000,
    { WORLD_SECOND: '3 --mode test zorvi://a/patients/42?tab=notes' });
  assert.deepEqual(run.reports.find((r) => r.link)?.link, ['/patients/42?tab=notes'], run.log + run.second);
  assert.match(run.second, /second exit 0/);
});

test('a second start that the running copy does not take ends at once instead of running beside it', {
  skip: windows && 'holding the guard without taking starts needs a Windows program of its own; the guard\'s look is checked in the Win32 window test',
}, async (t) => {
  // Holds the single-instance lock as a running copy would, but takes no start.
  let holder;
  const pages = (world) => {
    const desktop = path.join(world, 'local', 'Zorvi', 'Desktop');
    fs.mkdirSync(desktop, { recursive: true });
    holder = spawn('flock', [path.join(desktop, 'com.zorvihealth.lock'), 'sleep', '60'], { stdio: 'ignore' });
    t.after(() => holder.kill());
    return { 4201: { 'index.html': page(report("{ loaded: true }")) } };
  };
  const ready = path.join(os.tmpdir(), `zorvi-second-ready-${process.pid}`);
  t.after(() => fs.rmSync(ready, { force: true }));
  const run = await runWorld(t, pages, ['--mode', 'test'], () => false, 25000, { ZORVI_DESKTOP_READY_FILE: ready });
  assert.equal(run.code, 0, run.log);
  assert.match(run.log, /second start: the running Zorvi did not take this start \(.+\); this start ends/);
  assert.ok(fs.existsSync(ready), 'a waiting launcher is told that the program runs');
  assert.doesNotMatch(run.log, /main window loaded|Desktop presence answering/);
  assert.equal(run.reports.length, 0);
});
