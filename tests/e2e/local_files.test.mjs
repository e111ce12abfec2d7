// The local-files and folder-watching channels from the application's page, through the real bridge: every
// action with its exact answer, the Node-style errors, the stored snapshot byte for byte, and live change
// events while the test changes the watched folder on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { page, root, runWorld, windows, wineProfile } from './lib/shell_world.mjs';

// The program sees the world's folders through Wine's drive Z:, with its own separators.
const native = (p) => (windows ? 'Z:' + p.replace(/\//g, '\\') : p);
const sep = windows ? '\\' : '/';
const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const peers = { WORLD_PEERS: path.join(root, 'tests/e2e/lib/channel_peers.mjs') };
// A one-page TIFF: little-endian header, one IFD with one entry, no next IFD.
const tiff = [0x49, 0x49, 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0];

// Runs `calls` ([label, channel, data] each) one after another, reporting {results}; then, for each step
// the test gives, waits for it and reports the step's calls. Reports every fileWatcherEvents delivery.
// Bytes in a reply are reported as {bytes: [...]}.
const runner = (calls, steps = {}) =>
  page(`(() => {
    const api = window.api;
    const report = (o) => fetch('/report', { method: 'POST', body: JSON.stringify(o) });
    const plain = (v) => v instanceof Uint8Array ? { bytes: Array.from(v) }
      : v && typeof v === 'object' ? (Array.isArray(v) ? v.map(plain) : Object.fromEntries(Object.entries(v).map(([k, x]) => [k, plain(x)])))
      : v;
    const settle = (p) => p.then((v) => ({ ok: v === undefined ? 'undefined' : plain(v) }), (e) => ({ error: e.message }));
    const step = async (name) => {
      while (!(await fetch('/steps/' + name).then((r) => r.ok, () => false))) await new Promise((r) => setTimeout(r, 100));
    };
    const run = async (calls) => {
      const results = {};
      for (const [label, channel, data] of calls) {
        results[label] = channel === 'stage'
          ? await window.api.stageFile(new Uint8Array(data[0]), data[1]).then((v) => ({ ok: v }), (e) => ({ error: String(e) }))
          : await settle(api.invoke(channel, data));
      }
      return results;
    };
    api.receive('fileWatcherEvents', (payload) => report({ events: payload.events }));
    (async () => {
      report({ results: await run(${JSON.stringify(calls)}) });
      for (const [name, calls] of Object.entries(${JSON.stringify(steps)})) {
        await step(name);
        report({ step: name, results: await run(calls) });
      }
    })();
  })();`);

// The world's folders, made before Zorvi starts.
function lay(world, tree) {
  for (const [file, content] of Object.entries(tree)) {
    const target = path.join(world, file);
    fs.mkdirSync(content === null ? target : path.dirname(target), { recursive: true });
    if (content !== null) fs.writeFileSync(target, Buffer.from(content));
  }
}

// The snapshot file's bytes for `folder` as it stands: a count line, then each entry below it in byte
// order of its path as length, path, file time and folder flag. A folder text that ends in a separator
// (a drive root) is followed by another.
function expectedSnapshot(folder, programFolder) {
  const entries = [];
  const walk = (dir, text) => {
    for (const name of fs.readdirSync(dir)) {
      const full = path.join(dir, name);
      const status = fs.statSync(full, { bigint: true });
      const entry = text + sep + name;
      entries.push([Buffer.from(entry), status.mtimeNs / 100n + 116444736000000000n, status.isDirectory()]);
      if (status.isDirectory()) walk(full, entry);
    }
  };
  walk(folder, programFolder);
  entries.sort((a, b) => Buffer.compare(a[0], b[0]));
  return Buffer.concat([
    Buffer.from(`${entries.length}\n`),
    ...entries.map(([p, time, folder]) => Buffer.concat([Buffer.from(String(p.length)), p, Buffer.from(`${time} ${folder ? 1 : 0}\n`)])),
  ]);
}

// Where the program keeps its snapshots: the world's home on Linux, the prefix's profile under Wine.
function snapshotsFolder(world) {
  const home = windows ? path.dirname(path.dirname(wineProfile().local)) : path.join(world, 'home');
  return path.join(home, '.zorvi', 'docs', 'snapshots');
}
function clearProfileStore(t) {
  if (!windows) return;
  const store = path.join(path.dirname(path.dirname(wineProfile().local)), '.zorvi');
  fs.rmSync(store, { recursive: true, force: true });
  t.after(() => fs.rmSync(store, { recursive: true, force: true }));
}

// Runs `phases` in order from the world's poll: each acts once its `when` holds; the world ends after the
// last one.
function driver(phases) {
  let next = 0;
  return (reports, world) => {
    while (next < phases.length && phases[next].when(reports, world)) phases[next++].act?.(world);
    return next === phases.length;
  };
}
const items = (reports) => reports.filter((r) => r.events).flatMap((r) => r.events);
const seen = (reports, item) => items(reports).some((i) => i.path === item.path && i.type === item.type);
const stepFile = (world, name) => {
  fs.mkdirSync(path.join(world, 'pages', '4201', 'steps'), { recursive: true });
  fs.writeFileSync(path.join(world, 'pages', '4201', 'steps', name), 'go');
};
const envelope = (code, message, data = {}) => ({ ok: { code, message, data } });
const rejected = (channel, text) => ({ error: `Error invoking remote method '${channel}': Error: ${text}` });
const nodeError = (code, text, syscall, p) => ({ name: 'Error', message: `${code}: ${text}, ${syscall} '${p}'`, code });

test('every local-files action from the page, with its answer and the files it leaves', async (t) => {
  let F, R;
  const staged = [...Array(300).keys()].map((i) => (i * 7) % 256);
  const run = await runWorld(
    t,
    (world) => {
      lay(world, { 'files/Scan.PDF': '%PDF-1.7 scan', 'files/scan.tif': tiff, 'files/sub': null, 'root': null });
      F = native(path.join(world, 'files'));
      R = native(path.join(world, 'root'));
      const calls = [
        ['saveText', 'localFs', ['saveText', { text: 'héllo', name: 'a:b' }, true, F]],
        ['saveBase64', 'localFs', ['saveBase64', { data: 'AAEC/w', fileName: 'raw.bin', echoData: false }, true, F]],
        ['attachment', 'localFs', ['saveBase64', { data: 'AAEC/w==', fileName: 'x.pdf' }, false]],
        ['noFolder', 'localFs', ['saveText', { text: 't', name: 'n' }, true]],
        ['saveUrl', 'localFs', ['saveUrl', { url: 'http://127.0.0.1:4501/letter.pdf', name: 'letter' }, true, F]],
        ['saveUrl404', 'localFs', ['saveUrl', { url: 'http://127.0.0.1:4501/none', name: 'x' }, true, F]],
        ['saveUrlType', 'localFs', ['saveUrl', { url: 'http://127.0.0.1:4501/page.html', name: 'x' }, true, F]],
        ['saveUrlDown', 'localFs', ['saveUrl', { url: 'http://127.0.0.1:4599/x.pdf', name: 'x' }, true, F]],
        ['readTiff', 'localFs', ['readFileLocal', { path: F + sep + 'scan.tif' }]],
        ['readPdf', 'localFs', ['readFileLocal', { path: F + sep + 'Scan.PDF' }]],
        ['readMissing', 'localFs', ['readFileLocal', { path: F + sep + 'none.pdf' }]],
        ['readThroughFile', 'localFs', ['readFileLocal', { path: F + sep + 'Scan.PDF' + sep + 'x' }]],
        ['readFolder', 'localFs', ['readFileLocal', { path: F }]],
        ['readType', 'localFs', ['readFileLocal', { path: 5 }]],
        ['readNoOptions', 'localFs', ['readFileLocal']],
        ['readEmpty', 'localFs', ['readFileLocal', { path: '' }]],
        ['convert', 'localFs', ['convertBase64', { path: F + sep + 'Scan.PDF' }]],
        ['folder', 'localFs', ['checkIfFolderExist', { path: F }]],
        ['notFolder', 'localFs', ['checkIfFolderExist', { path: F + sep + 'Scan.PDF' }]],
        ['noFolderThere', 'localFs', ['checkIfFolderExist', { path: F + sep + 'none' }]],
        ['delete', 'localFs', ['delete', { fileName: 'raw.bin' }, true, F]],
        ['deleteAgain', 'localFs', ['delete', { fileName: 'raw.bin' }, true, F]],
        ['clearStale', 'localFs', ['clearStale', { maxAgeMs: 3600000 }, true, F]],
        ['clearStaleBad', 'localFs', ['clearStale', { maxAgeMs: -1 }, true, F]],
        ['clearTemp', 'localFs', ['clearTemp', null, true, F]],
        ['rootMusic', 'localFs', ['updateTempFolderRoot', { root: 'Music' }]],
        ['root', 'localFs', ['updateTempFolderRoot', { root: R, absolute: true }]],
        ['stage', 'stage', [staged, { fileName: '..\\scan é.pdf' }]],
        ['unknown', 'localFs', ['SaveText', {}]],
      ];
      return { 4201: { 'index.html': runner(calls) } };
    },
    ['--mode', 'test'],
    (r) => r.some((x) => x.results),
    60000,
    peers,
  );
  const results = run.reports.find((r) => r.results)?.results;
  assert.ok(results, run.log);
  const staging = F + sep + '.zorvitemp' + sep;
  const expected = {
    saveText: envelope(200, 'OK', { location: staging + 'a_b.txt', size: 6, data: b64('héllo') }),
    saveBase64: envelope(200, 'OK', { location: staging + 'raw.bin', size: 4 }),
    attachment: envelope(200, 'OK', { location: '.zorvitemp\\x.pdf', size: 4, data: 'AAEC/w==' }),
    noFolder: envelope(404, 'Unable to find folder'),
    saveUrl: envelope(200, 'OK', { location: staging + 'letter.pdf', size: 16, data: b64('%PDF-1.4 letter\n') }),
    saveUrl404: envelope(404, 'The file server answered HTTP 404, so the file was not downloaded.'),
    saveUrlType: envelope(400, 'Unsupported file type'),
    saveUrlDown: envelope(408, 'The file server did not respond, so the file was not downloaded. Please try again.'),
    readTiff: envelope(200, 'OK', { data: { bytes: tiff }, mimeType: 'image/tiff', fileName: 'scan.tif', pageCount: 1 }),
    readPdf: envelope(200, 'OK', { data: { bytes: [...Buffer.from('%PDF-1.7 scan')] }, mimeType: 'application/pdf', fileName: 'Scan.PDF' }),
    readMissing: envelope(500, 'Unknown error', nodeError('ENOENT', 'no such file or directory', 'open', F + sep + 'none.pdf')),
    // A file taken for a folder is a path not found, as Windows reports it, on both builds.
    readThroughFile: envelope(500, 'Unknown error', nodeError('ENOENT', 'no such file or directory', 'open', F + sep + 'Scan.PDF' + sep + 'x')),
    readFolder: envelope(500, 'Unknown error', { name: 'Error', message: 'EISDIR: illegal operation on a directory, read', code: 'EISDIR' }),
    readType: rejected('localFs', 'The "path" argument must be of type string or an instance of Buffer or URL. Received type number (5)'),
    readNoOptions: rejected('localFs', "Cannot read properties of undefined (reading 'path')"),
    readEmpty: envelope(400, 'Missing filePath'),
    convert: envelope(200, 'OK', { data: b64('%PDF-1.7 scan') }),
    folder: envelope(200, 'OK', { exists: true }),
    notFolder: envelope(400, 'Path is not a directory', { message: 'Path is not a directory' }),
    noFolderThere: envelope(404, 'Folder does not exist', { message: 'Folder does not exist' }),
    delete: envelope(200, 'OK'),
    deleteAgain: envelope(404, 'File not found'),
    clearStale: envelope(200, 'OK', { deleted: 0, scanned: 2 }),
    clearStaleBad: envelope(400, 'maxAgeMs must be a non-negative number'),
    clearTemp: envelope(200, 'OK', { deleted: 2 }),
    rootMusic: { ok: { code: 500, message: 'Error updating temp folder root', error: { name: 'Error', message: "Failed to get 'Music' path" } } },
    root: { ok: { code: 200 } },
    // The name from the page is cleaned, so it cannot leave the staging folder.
    stage: { ok: { code: 200, message: 'OK', data: { location: R + sep + '.zorvitemp' + sep + '.._scan é.pdf', size: 300 } } },
    unknown: envelope(500, 'Unknown action', { name: 'Error', message: 'Unknown action' }),
  };
  for (const [label, answer] of Object.entries(expected)) assert.deepEqual(results[label], answer, label);
  assert.deepEqual([...fs.readFileSync(path.join(run.world, 'root', '.zorvitemp', '.._scan é.pdf'))], staged);
  assert.deepEqual(fs.readdirSync(path.join(run.world, 'files', '.zorvitemp')), [], 'clearTemp emptied the staging folder');
  assert.match(run.log, /localFs: Unknown action/);
});

test('folder watching from the page: snapshot, changes, scans, synced times and live events', async (t) => {
  clearProfileStore(t);
  let W, key, snapshotFile, unsyncedFile, burstAt, lateAt;
  const disk = (world, file) => path.join(world, 'watched', file);
  const burst = [...Array(200).keys()].map((i) => `burst-${String(i).padStart(3, '0')}.txt`);
  const phases = [
    {
      when: (r) => r.some((x) => x.results && !x.step),
      act: (world) => {
        // The snapshot as it was taken, before the folder changes.
        snapshotFile = { expected: expectedSnapshot(path.join(world, 'watched'), W), actual: fs.readFileSync(path.join(snapshotsFolder(world), `snapshot_${key}.txt`)) };
        unsyncedFile = fs.readFileSync(path.join(snapshotsFolder(world), `unsynced_${key}.json`), 'utf8');
        fs.writeFileSync(disk(world, 'new.pdf'), 'fresh');
        fs.writeFileSync(disk(world, 'old.txt'), 'edited');
        fs.utimesSync(disk(world, 'old.txt'), new Date(), new Date(Date.now() + 10000));
        fs.rmSync(disk(world, 'gone.docx'));
        stepFile(world, 'changed');
      },
    },
    { when: (r) => r.some((x) => x.step === 'changed') && seen(r, { path: W + sep + 'new.pdf', type: 'create' }), act: (world) => fs.renameSync(disk(world, 'new.pdf'), disk(world, 'renamed.pdf')) },
    {
      when: (r) => seen(r, { path: W + sep + 'renamed.pdf', type: 'create' }),
      act: (world) => {
        burstAt = Date.now();
        for (const name of burst) fs.writeFileSync(disk(world, name), name);
      },
    },
    {
      // A burst file may come as a create and then an update. Under Wine a burst may overflow the change
      // buffer, and the changes in it are lost.
      when: (r) => burst.every((name) => items(r).some((i) => i.path === W + sep + name)) || (windows && Date.now() - burstAt > 5000),
      act: (world) => fs.writeFileSync(disk(world, 'after.pdf'), 'after'),
    },
    { when: (r) => seen(r, { path: W + sep + 'after.pdf', type: 'create' }), act: (world) => stepFile(world, 'unsubscribe') },
    {
      when: (r) => r.some((x) => x.step === 'unsubscribe'),
      act: (world) => {
        lateAt = Date.now();
        fs.writeFileSync(disk(world, 'late.pdf'), 'late');
      },
    },
    { when: () => Date.now() - lateAt > 1500 },
  ];
  const run = await runWorld(
    t,
    (world) => {
      lay(world, {
        'watched/old.txt': 'old',
        'watched/gone.docx': 'bye',
        'watched/inside.pdf': 'abc',
        'watched/notes.zip': 'z',
        'watched/sub/deep.png': 'png',
        'elsewhere': null,
      });
      W = native(path.join(world, 'watched'));
      key = crypto.createHash('md5').update(W).digest('hex');
      const outside = native(path.join(world, 'elsewhere', 'x.pdf'));
      const watcher = (action, options) => ['fileWatcher', options === undefined ? [action] : [action, options]];
      const calls = [
        ['snap', ...watcher('saveSnapShot', { folderPath: W, unsyncedPaths: [W + sep + 'inside.pdf', W, outside, 7] })],
        ['unchanged', ...watcher('getChangesSinceLastOpened', { folderPath: W })],
        ['noSnapshot', ...watcher('getChangesSinceLastOpened', { folderPath: W + sep })],
        ['snapType', ...watcher('saveSnapShot', { folderPath: 42 })],
        ['scanAll', ...watcher('manualScan', { folderPath: W, lastSyncedTimeStamp: '0' })],
        ['scanMissing', ...watcher('manualScan', { folderPath: W + sep + 'none' })],
        ['saveSynced', ...watcher('saveLastSyncedTime', { folderPath: W, time: '2024-05-01T10:00:00Z' })],
        ['getSynced', ...watcher('getLastSyncedTime', { folderPath: W })],
        ['getSyncedOther', ...watcher('getLastSyncedTime', { folderPath: W + sep })],
        ['saveSyncedNumber', ...watcher('saveLastSyncedTime', { folderPath: W, time: 1700000000000 })],
        ['noOptions', ...watcher('getLastSyncedTime')],
        ['watchFile', ...watcher('watch', { folderPath: W + sep + 'old.txt' })],
        ['watchMissing', ...watcher('watch', { folderPath: W + sep + 'none' })],
        ['watchType', ...watcher('watch', { folderPath: 5 })],
        ['unknown', ...watcher('saveSnapshot', {})],
        ['watch', ...watcher('watch', { folderPath: W })],
      ];
      const steps = {
        changed: [['changes', ...watcher('getChangesSinceLastOpened', { folderPath: W })]],
        unsubscribe: [['unsubscribe', ...watcher('unsubscribe')]],
      };
      return { 4201: { 'index.html': runner(calls, steps) } };
    },
    ['--mode', 'test'],
    driver(phases),
    90000,
  );
  const results = run.reports.find((r) => r.results && !r.step)?.results;
  assert.ok(results, run.log);
  const at = (name) => W + sep + name;
  const typeError = (message) => ({ name: 'TypeError', message, code: 'ERR_INVALID_ARG_TYPE' });
  const expected = {
    snap: envelope(200, 'OK'),
    unchanged: envelope(200, 'OK', [{ path: at('inside.pdf'), type: 'create', size: 3 }]),
    noSnapshot: envelope(500, 'Watched folder snapshot failed', { operation: 'getChangesSinceLastOpened', errorCode: 'ENOENT' }),
    snapType: envelope(500, 'Watched folder snapshot failed', { operation: 'saveSnapshot', errorCode: 'ERR_INVALID_ARG_TYPE' }),
    scanMissing: envelope(500, 'Unknown error', nodeError('ENOENT', 'no such file or directory', 'scandir', at('none'))),
    saveSynced: envelope(200, 'OK'),
    getSynced: envelope(200, 'OK', '2024-05-01T10:00:00Z'),
    getSyncedOther: { ok: { code: 200, message: 'OK' } },
    saveSyncedNumber: envelope(
      500,
      'Unknown error',
      typeError('The "data" argument must be of type string or an instance of Buffer, TypedArray, or DataView. Received type number (1700000000000)'),
    ),
    noOptions: envelope(500, "Cannot read properties of undefined (reading 'folderPath')", {
      name: 'TypeError',
      message: "Cannot read properties of undefined (reading 'folderPath')",
    }),
    watchFile: envelope(500, 'Unknown error', { name: 'Error', message: 'Not a directory' }),
    watchMissing: envelope(500, 'Unknown error', nodeError('ENOENT', 'no such file or directory', 'realpath', at('none'))),
    watchType: envelope(500, 'Unknown error', typeError('The "paths[0]" argument must be of type string. Received type number (5)')),
    unknown: envelope(500, 'Unknown action', { name: 'Error', message: 'Unknown action' }),
    watch: envelope(200, 'OK'),
  };
  for (const [label, answer] of Object.entries(expected)) assert.deepEqual(results[label], answer, label);
  // The walk's order is the listing's; what it finds is every tracked document, however deep.
  const scanned = results.scanAll.ok.data.slice().sort((a, b) => (a.path < b.path ? -1 : 1));
  assert.deepEqual({ ...results.scanAll, ok: { ...results.scanAll.ok, data: scanned } },
    envelope(200, 'OK', [at('gone.docx'), at('inside.pdf'), at('old.txt'), at('sub' + sep + 'deep.png')].map((p) => ({ path: p, size: 3 }))));

  assert.ok(snapshotFile, run.log);
  assert.equal(snapshotFile.actual.toString('utf8'), snapshotFile.expected.toString('utf8'));
  assert.ok(snapshotFile.actual.equals(snapshotFile.expected), 'the snapshot file byte for byte');
  assert.equal(unsyncedFile, JSON.stringify([at('inside.pdf')]), 'only the unsynced path inside the folder is kept');

  const changes = run.reports.find((r) => r.step === 'changed')?.results.changes;
  assert.deepEqual(changes, envelope(200, 'OK', [
    { path: at('gone.docx'), type: 'delete' },
    { path: at('new.pdf'), type: 'create', size: 5 },
    { path: at('old.txt'), type: 'update', size: 6 },
    { path: at('inside.pdf'), type: 'create', size: 3 },
  ]));

  // Live events: create, update, delete, a rename as a delete and a create, a burst, then silence.
  const live = items(run.reports);
  for (const item of [
    { path: at('new.pdf'), type: 'create', size: 5 },
    { path: at('old.txt'), type: 'update', size: 6 },
    { path: at('gone.docx'), type: 'delete' },
    { path: at('new.pdf'), type: 'delete' },
    { path: at('renamed.pdf'), type: 'create', size: 5 },
    { path: at('after.pdf'), type: 'create', size: 5 },
  ]) {
    assert.ok(live.some((i) => JSON.stringify(i) === JSON.stringify(item)), `${JSON.stringify(item)} in ${JSON.stringify(live)}`);
  }
  const bursts = live.filter((i) => i.path.includes('burst-'));
  assert.ok(bursts.every((i) => ['create', 'update'].includes(i.type) && i.size === 13), JSON.stringify(bursts.slice(0, 3)));
  if (!windows) assert.equal(new Set(bursts.map((i) => i.path)).size, 200, 'every file of the burst');
  assert.ok(!live.some((i) => i.path.endsWith('late.pdf')), 'nothing after unsubscribe');
  assert.ok(!live.some((i) => i.path === W), 'a changed folder is never an update');
  assert.deepEqual(run.reports.find((r) => r.step === 'unsubscribe')?.results.unsubscribe, { ok: 'undefined' });
  assert.match(run.log, /unsubscribe file watcher/);
});

test('a change in a subfolder that existed before the watch', { skip: windows && "Wine's ReadDirectoryChangesW misses changes in subfolders that existed before the watch" }, async (t) => {
  let W;
  const run = await runWorld(
    t,
    (world) => {
      lay(world, { 'watched/sub/old.pdf': 'old' });
      W = native(path.join(world, 'watched'));
      return { 4201: { 'index.html': runner([['watch', 'fileWatcher', ['watch', { folderPath: W }]]]) } };
    },
    ['--mode', 'test'],
    driver([
      { when: (r) => r.some((x) => x.results), act: (world) => fs.writeFileSync(path.join(world, 'watched', 'sub', 'deep.pdf'), 'deep') },
      { when: (r) => items(r).length > 0 },
    ]),
    30000,
  );
  assert.deepEqual(items(run.reports), [{ path: W + sep + 'sub' + sep + 'deep.pdf', type: 'create', size: 4 }], run.log);
});

test('a drive root, slashes either way and a locked file under Windows', { skip: !windows && 'drives, both separators and sharing locks are Windows notions' }, async (t) => {
  clearProfileStore(t);
  let F, locker, snapshot;
  const drive = path.join(process.env.ZORVI_WINEPREFIX ?? '', 'dosdevices', 'y:');
  t.after(() => {
    fs.rmSync(drive, { force: true });
    if (locker) locker.kill();
  });
  const run = await runWorld(
    t,
    (world) => {
      lay(world, { 'drive/a.pdf': 'aa', 'drive/sub/b.txt': 'bbb', 'files': null });
      fs.rmSync(drive, { force: true });
      fs.symlinkSync(path.join(world, 'drive'), drive);
      F = native(path.join(world, 'files'));
      const calls = [
        ['snap', 'fileWatcher', ['saveSnapShot', { folderPath: 'Y:\\' }]],
        ['scan', 'fileWatcher', ['manualScan', { folderPath: 'Y:\\', lastSyncedTimeStamp: '0' }]],
        ['slashes', 'localFs', ['readFileLocal', { path: 'Y:/sub/b.txt' }]],
        ['keep', 'localFs', ['saveText', { text: 'k', name: 'keep' }, true, F]],
        ['locked', 'localFs', ['saveText', { text: 'l', name: 'locked' }, true, F]],
      ];
      const steps = {
        changed: [['changes', 'fileWatcher', ['getChangesSinceLastOpened', { folderPath: 'Y:\\' }]]],
        lockedNow: [
          ['clearTemp', 'localFs', ['clearTemp', null, true, F]],
          ['delete', 'localFs', ['delete', { fileName: 'locked.txt' }, true, F]],
          ['rootStage', 'localFs', ['saveText', { text: 'r', name: 'r' }, true, 'Y:\\']],
        ],
      };
      return { 4201: { 'index.html': runner(calls, steps) } };
    },
    ['--mode', 'test'],
    driver([
      {
        when: (r) => r.some((x) => x.results && !x.step),
        act: (world) => {
          const key = crypto.createHash('md5').update('Y:\\').digest('hex');
          snapshot = { expected: expectedSnapshot(path.join(world, 'drive'), 'Y:\\'), actual: fs.readFileSync(path.join(snapshotsFolder(world), `snapshot_${key}.txt`)) };
          fs.writeFileSync(path.join(world, 'drive', 'c.pdf'), 'cccc');
          stepFile(world, 'changed');
        },
      },
      {
        when: (r) => r.some((x) => x.step === 'changed'),
        act: (world) => {
          // A Windows program of the world's own Wine server holds the staged file open without sharing
          // its deletion.
          // Its command reads the file as its input, which shares it for reading only, and pings loopback
          // for a minute; the world's end ends it.
          const staged = native(path.join(world, 'files', '.zorvitemp', 'locked.txt'));
          const ready = native(path.join(world, 'locker.ready'));
          locker = spawn('/usr/lib/wine/wine64', ['cmd', '/c', `echo ready>${ready}& ping -n 60 127.0.0.1 < ${staged}`], {
            env: { ...process.env, WINEPREFIX: process.env.ZORVI_WINEPREFIX, TMPDIR: path.join(world, 'tmp'), WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' },
            stdio: 'ignore',
          });
        },
      },
      { when: (r, world) => fs.existsSync(path.join(world, 'locker.ready')), act: (world) => setTimeout(() => stepFile(world, 'lockedNow'), 1500) },
      { when: (r) => r.some((x) => x.step === 'lockedNow') },
    ]),
    90000,
  );
  const results = run.reports.find((r) => r.results && !r.step)?.results;
  assert.ok(results, run.log);
  assert.deepEqual(results.snap, envelope(200, 'OK'));
  // The snapshot keeps the drive root's doubled separator; every path the page sees has one.
  assert.ok(snapshot.actual.equals(snapshot.expected), `${snapshot.actual}\n---\n${snapshot.expected}`);
  assert.match(snapshot.actual.toString(), /Y:\\\\a\.pdf/);
  const scanned = results.scan.ok.data.slice().sort((a, b) => (a.path < b.path ? -1 : 1));
  assert.deepEqual(scanned, [{ path: 'Y:\\a.pdf', size: 2 }, { path: 'Y:\\sub\\b.txt', size: 3 }]);
  assert.deepEqual(run.reports.find((r) => r.step === 'changed')?.results.changes, envelope(200, 'OK', [{ path: 'Y:\\c.pdf', type: 'create', size: 4 }]));
  assert.deepEqual(results.slashes, envelope(200, 'OK', { data: { bytes: [...Buffer.from('bbb')] }, mimeType: 'text/plain', fileName: 'b.txt' }));
  // A file another program holds open: the others go, and the lock is the answer.
  const lockedPath = F + '\\.zorvitemp\\locked.txt';
  const busy = nodeError('EBUSY', 'resource busy or locked', 'unlink', lockedPath);
  const after = run.reports.find((r) => r.step === 'lockedNow')?.results;
  assert.deepEqual(after?.clearTemp, envelope(500, 'Error deleting old attachments', busy), run.log);
  assert.deepEqual(after.delete, envelope(500, 'Unknown error', busy));
  // A drive root stages in the folder right below it.
  assert.deepEqual(after.rootStage, envelope(200, 'OK', { location: 'Y:\\.zorvitemp\\r.txt', size: 1, data: b64('r') }));
  assert.equal(fs.readFileSync(path.join(run.world, 'drive', '.zorvitemp', 'r.txt'), 'utf8'), 'r');
  assert.deepEqual(fs.readdirSync(path.join(run.world, 'files', '.zorvitemp')), ['locked.txt']);
});

test('an empty drive root is an empty folder under Windows', { skip: !windows && 'drive roots are a Windows notion' }, async (t) => {
  clearProfileStore(t);
  // X: stays empty; W: holds one file until the test empties it after its snapshot.
  const drives = { x: 'empty', w: 'emptied' };
  const dosdevices = path.join(process.env.ZORVI_WINEPREFIX ?? '', 'dosdevices');
  t.after(() => { for (const letter of Object.keys(drives)) fs.rmSync(path.join(dosdevices, `${letter}:`), { force: true }); });
  const run = await runWorld(
    t,
    (world) => {
      lay(world, { 'empty': null, 'emptied/a.pdf': 'aa' });
      for (const [letter, folder] of Object.entries(drives)) {
        fs.rmSync(path.join(dosdevices, `${letter}:`), { force: true });
        fs.symlinkSync(path.join(world, folder), path.join(dosdevices, `${letter}:`));
      }
      const calls = [
        ['snap', 'fileWatcher', ['saveSnapShot', { folderPath: 'X:\\' }]],
        ['changes', 'fileWatcher', ['getChangesSinceLastOpened', { folderPath: 'X:\\' }]],
        ['scan', 'fileWatcher', ['manualScan', { folderPath: 'X:\\', lastSyncedTimeStamp: '0' }]],
        ['snapFull', 'fileWatcher', ['saveSnapShot', { folderPath: 'W:\\' }]],
      ];
      const steps = { emptied: [['changes', 'fileWatcher', ['getChangesSinceLastOpened', { folderPath: 'W:\\' }]]] };
      return { 4201: { 'index.html': runner(calls, steps) } };
    },
    ['--mode', 'test'],
    driver([
      {
        when: (r) => r.some((x) => x.results && !x.step),
        act: (world) => {
          fs.rmSync(path.join(world, 'emptied', 'a.pdf'));
          stepFile(world, 'emptied');
        },
      },
      { when: (r) => r.some((x) => x.step === 'emptied') },
    ]),
    90000,
  );
  const results = run.reports.find((r) => r.results && !r.step)?.results;
  assert.ok(results, run.log);
  assert.deepEqual(results.snap, envelope(200, 'OK'), run.log);
  const key = crypto.createHash('md5').update('X:\\').digest('hex');
  assert.equal(fs.readFileSync(path.join(snapshotsFolder(run.world), `snapshot_${key}.txt`), 'utf8'), '0\n');
  assert.deepEqual(results.changes, envelope(200, 'OK', []));
  assert.deepEqual(results.scan, envelope(200, 'OK', []));
  assert.deepEqual(results.snapFull, envelope(200, 'OK'));
  assert.deepEqual(run.reports.find((r) => r.step === 'emptied')?.results.changes, envelope(200, 'OK', [{ path: 'W:\\a.pdf', type: 'delete' }]));
});
