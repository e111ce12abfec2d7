// Network scanners from a page: the real Zorvi finds the simulated scanner by multicast DNS inside the
// world's private network and scans letters from its feeder through the bridge, and the page meets the
// trouble real scanners make: a scanner busy or still preparing its pages, a jam before or during a job, a
// page that breaks off and is sent again or skipped, a resource path with a space, and a cancel mid-scan.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { page, report, windows } from './lib/shell_world.mjs';
import { peerCalls, peersBinary, runPeerWorld } from './lib/peer_world.mjs';

const options = { outputFormat: 'pdf', colorMode: 'gray', dpi: 100, pageSize: 'a4' };

const scanPage = page(`${peerCalls}
  const scanner = (action, parameter) => window.api.invoke('scanner', [action, parameter]);
  const results = {};
  // Scans every page of the feeder and reads each page back: the files, their first bytes, sizes and the
  // length of the picture each holds.
  const scanAndRead = async (deviceId) => {
    const scan = await scanner('scanBatch', { deviceId, options: ${JSON.stringify(options)} });
    if (!scan.success) return { success: false, message: scan.message, error: scan.error, cancelled: scan.cancelled };
    const pages = [];
    for (const file of scan.data.files) {
      const read = await scanner('readScannedFile', { filePath: file.filePath });
      const bytes = atob(String(read.data.dataUrl).split(',')[1]);
      const picture = /\\/Subtype \\/Image [^>]*\\/Length (\\d+)/.exec(bytes);
      pages.push({ head: bytes.slice(0, 5), pages: (bytes.match(/\\/Type\\s*\\/Page[^s]/g) || []).length, size: bytes.length, picture: picture && Number(picture[1]) });
    }
    const cleaned = await scanner('cleanupScanFiles', { files: scan.data.files });
    return { success: true, pages, cleaned: cleaned.success, incomplete: scan.data.incompleteReason };
  };
  (async () => {
    try {
      const found = await scanner('discoverScanners', true);
      const escl = (found.data || []).filter((d) => d.driver === 'escl');
      results.found = escl.map((d) => d.name).sort();
      const id = (name) => escl.find((d) => d.name.startsWith(name + ' MFP'))?.id;
      results.announced = await scanAndRead(id('Surgery'));
      for (const name of ['Warming', 'Busy', 'Jam', 'Retry', 'Aborting', 'Skipping', 'Spaced']) results[name.toLowerCase()] = await scanAndRead(id(name));
      const slow = scanAndRead(id('Slow'));
      await until('the slow job', async () => (await peer('scanners')).slow.jobs === 1);
      results.cancel = await scanner('cancelScan', {});
      results.cancelled = await slow;
      await until('the job deleted', async () => (await peer('scanners')).slow.deleted === 1, 10000).catch(() => {});
      results.after = await peer('scanners');
    } catch (e) {
      results.error = String(e) + ' ' + (e && e.stack);
    }
    ${report('{ results }')};
  })();`);

// The scanners whose script ends a job early, or serves where a plain URL cannot reach, and the reply each
// must give: the pages that came whole, and the reason the rest is missing.
const scripted = [
  { name: 'aborting', files: 1, incomplete: /^The scanner has a paper jam\.$/ },
  { name: 'skipping', files: 1, incomplete: /^An error occurred with the scanning driver\.$/ },
  { name: 'spaced', files: 3, incomplete: undefined },
];

test('a discovered scanner scans a multi-page letter, and busy, jam, broken-page and cancel cases end as they should', { timeout: 240000 }, async (t) => {
  const run = await runPeerWorld(t, { 4201: { 'index.html': scanPage } }, { peers: '--scanners' }, (r) => r.some((x) => x.results), 200000);
  const results = run.reports.find((r) => r.results)?.results;
  assert.ok(results, run.log + run.peersLog);
  assert.equal(results.error, undefined, results.error);
  const pdfs = (scan) => scan.pages.map((p) => [p.head, p.pages]);
  const threePdfs = [['%PDF-', 1], ['%PDF-', 1], ['%PDF-', 1]];
  assert.deepEqual(results.found, ['Aborting', 'Busy', 'Jam', 'Retry', 'Skipping', 'Slow', 'Spaced', 'Surgery', 'Warming'].map((n) => `${n} MFP (10.77.0.1)`));
  assert.equal(results.announced.success, true, JSON.stringify(results.announced));
  assert.deepEqual(pdfs(results.announced), threePdfs);
  assert.ok(results.announced.pages.every((p) => p.size > 5000));
  // Each page of the letter comes back once and in its place. The scanner's pages carry less and less
  // text, so each is sent smaller than the one before, and each page's picture is smaller than the one
  // before it once filed, although the page is straightened and encoded again.
  const falling = (sizes) => sizes.every((size, i) => i === 0 || size < sizes[i - 1]);
  const sent = results.after.surgery.pageSizes;
  const filed = results.announced.pages.map((p) => p.picture);
  assert.ok(sent.length === 3 && falling(sent), JSON.stringify(sent));
  assert.ok(filed.length === 3 && falling(filed), JSON.stringify({ sent, filed }));
  assert.equal(results.announced.cleaned, true);
  // A scanner still preparing each page is waited for; one busy with another job refuses the scan.
  assert.deepEqual(pdfs(results.warming), threePdfs);
  assert.deepEqual(results.busy, { success: false, message: 'Scan failed', error: 'The selected scanner is busy. No scanned pages to export.' });
  assert.deepEqual(pdfs(results.retry), threePdfs);
  assert.equal(results.after.retry.pages, 3);
  assert.deepEqual(results.jam, { success: false, message: 'Scan failed', error: 'The scanner has a paper jam. No scanned pages to export.' });
  assert.equal(results.after.jam.jobs, 0);
  for (const { name, files, incomplete } of scripted) {
    const scan = results[name];
    assert.equal(scan.success, true, `${name}: ${JSON.stringify(scan)}`);
    assert.deepEqual(pdfs(scan), threePdfs.slice(0, files), name);
    if (incomplete) assert.match(String(scan.incomplete), incomplete, name);
    else assert.equal(scan.incomplete, undefined, name);
  }
  // A cancel mid-scan ends the scan as cancelled and deletes the scanner's job.
  assert.deepEqual(results.cancel, { success: true, message: 'Scan cancelled', data: { cancelled: true } });
  assert.equal(results.cancelled.cancelled, true);
  assert.equal(results.after.slow.deleted, 1);
  assert.equal(results.after.slow.pages, 0);
});

// The drivers that the simulated TWAIN manager offers: each source is one driver with its own behaviour.
const twainSources = [
  'name=Memory Feeder;pages=3;size=41x27',
  'name=Native Feeder;pages=2;size=41x27;transfer=native',
  'name=Crashing Feeder;pages=3;crash=2',
  'name=Hanging Feeder;pages=3;hang=2',
].join('|');

const twainPage = page(`${peerCalls}
  const scanner = (action, parameter) => window.api.invoke('scanner', [action, parameter]);
  const results = {};
  const scan = async (deviceId) => {
    const answer = await scanner('scanBatch', { deviceId, options: ${JSON.stringify({ ...options, dpi: 300 })} });
    if (!answer.success) return { success: false, error: answer.error, cancelled: answer.cancelled === true };
    const heads = [];
    for (const file of answer.data.files) {
      const read = await scanner('readScannedFile', { filePath: file.filePath });
      heads.push(atob(String(read.data.dataUrl).split(',')[1]).slice(0, 5));
    }
    await scanner('cleanupScanFiles', { files: answer.data.files });
    return answer.data.incompleteReason ? { success: true, heads, incomplete: answer.data.incompleteReason } : { success: true, heads };
  };
  (async () => {
    try {
      const found = await scanner('discoverScanners', true);
      results.found = (found.data || []).filter((d) => d.driver === 'twain').map((d) => d.id);
      results.memory = await scan('twain:Memory Feeder');
      results.native = await scan('twain:Native Feeder');
      results.crashing = await scan('twain:Crashing Feeder');
      results.afterCrash = await scan('twain:Memory Feeder');
      const hanging = scan('twain:Hanging Feeder');
      await sleep(4000);
      const cancelled = Date.now();
      results.cancel = await scanner('cancelScan', {});
      results.hanging = await hanging;
      results.hangingEndedAfter = Date.now() - cancelled;
      results.afterHang = await scan('twain:Memory Feeder');
    } catch (e) {
      results.error = String(e) + ' ' + (e && e.stack);
    }
    ${report('{ results }')};
  })();`);

test('under Wine the page scans through the real TWAIN worker by memory and native transfer, and a crashing or hanging driver costs only its scan', {
  skip: !windows && 'TWAIN drivers run only in the Windows build',
  timeout: 240000,
}, async (t) => {
  // The simulated manager stands where the system's TWAIN manager is installed.
  const system32 = path.join(process.env.ZORVI_WINEPREFIX, 'drive_c', 'windows', 'system32', 'twaindsm.dll');
  fs.copyFileSync(path.join(peersBinary, '..', 'twaindsm.dll'), system32);
  t.after(() => fs.rmSync(system32, { force: true }));
  const run = await runPeerWorld(t, { 4201: { 'index.html': twainPage } }, { twain: true, env: { ZORVI_FAKE_TWAIN: twainSources } },
    (r) => r.some((x) => x.results), 200000);
  const results = run.reports.find((r) => r.results)?.results;
  assert.ok(results, run.log);
  assert.equal(results.error, undefined, results.error);
  assert.deepEqual(results.found, ['Crashing Feeder', 'Hanging Feeder', 'Memory Feeder', 'Native Feeder'].map((n) => 'twain:' + n));
  assert.deepEqual(results.memory, { success: true, heads: ['%PDF-', '%PDF-', '%PDF-'] });
  assert.deepEqual(results.native, { success: true, heads: ['%PDF-', '%PDF-'] });
  // The page that came before the crash is kept, and the page is told why the rest is missing.
  assert.deepEqual(results.crashing, { success: true, heads: ['%PDF-'], incomplete: 'An error occurred with the scanning driver.' });
  assert.deepEqual(results.afterCrash, results.memory);
  // A driver that hangs is given up within the cancel's grace, and the next scan works.
  assert.deepEqual(results.cancel, { success: true, message: 'Scan cancelled', data: { cancelled: true } });
  assert.equal(results.hanging.cancelled, true, JSON.stringify(results.hanging));
  assert.ok(results.hangingEndedAfter < 8000, String(results.hangingEndedAfter));
  assert.deepEqual(results.afterHang, results.memory);
});
