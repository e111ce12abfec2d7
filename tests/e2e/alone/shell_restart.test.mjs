// A restart asked for by the page goes through the launcher: the old program ends with code 0 and the new
// one, started by the launcher, holds the single-instance guard and the presence port again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { page, report, runWorld } from '../lib/shell_world.mjs';

// The first page asks for the restart; the page in the restarted program makes an invoke, waits for its
// predecessor to be gone, asks the presence endpoint and then waits for the link of a later start.
const main = page(`
  (async () => {
    const before = await fetch('/report').then((r) => r.text());
    if (!before.includes('"restarting"')) {
      ${report("{ restarting: true }")};
      window.api.send('restart_app');
      return;
    }
    window.api.receive('deeplink_nav', (link) => { ${report('{ link }')}; });
    const misc = await window.api.invoke('misc', ['setUpdateFeed']).catch((e) => String(e));
    await new Promise((done) => setTimeout(done, 3000));
    const presence = await fetch('http://127.0.0.1:47115/zorvi-desktop/presence').then((r) => r.status, (e) => String(e));
    ${report('{ restarted: { misc, presence } }')};
  })();`);

test('a restart through the launcher starts a program that takes over the guard and the presence port', async (t) => {
  // The world ends once the link has arrived and the later start has ended, so that its log lines are in.
  const secondEnded = (world) => /second exit/.test(fs.existsSync(path.join(world, 'second.log')) ? fs.readFileSync(path.join(world, 'second.log'), 'utf8') : '');
  const run = await runWorld(t, { 4201: { 'index.html': main } }, ['--mode', 'test'], (r, world) => r.some((x) => x.link) && secondEnded(world), 60000,
    { ZORVI_DESKTOP_MODE: 'test', WORLD_SECOND: '16 zorvi://a/after-restart' }, { throughLauncher: true });
  const logs = path.join(run.local, 'Zorvi', 'Desktop', 'logs');
  const shellLog = fs.existsSync(path.join(logs, 'shell.log')) ? fs.readFileSync(path.join(logs, 'shell.log'), 'utf8') : '';
  const launcherLog = fs.existsSync(path.join(logs, 'launcher.log')) ? fs.readFileSync(path.join(logs, 'launcher.log'), 'utf8') : '';
  const context = `${shellLog}\n${launcherLog}\n${run.log}\n${run.second}`;

  assert.match(shellLog, /quitting \(Relaunch\)/);
  assert.match(shellLog, /relaunching through .*[\\/]install[\\/]zorvi-launcher(\.exe)?\r?$/m);
  // The first start, the restart and the later start that hands its link over, each through the launcher.
  assert.equal(shellLog.match(/Zorvi 2\.0\.9 starting \(test\)/g)?.length, 3, context);
  assert.equal(launcherLog.match(/Stage two 2\.0\.9 \(Installed\): Ready/g)?.length, 3, context);
  assert.deepEqual(run.reports.find((r) => r.restarted)?.restarted, { misc: { code: 200, message: 'OK', data: { provider: 's3' } }, presence: 200 }, context);
  assert.equal(shellLog.match(/Desktop presence answering on 127\.0\.0\.1:47115/g)?.length, 2, context);
  assert.equal(run.reports.find((r) => r.link)?.link, '/after-restart', context);
  assert.match(run.second, /second exit 0/);
});
