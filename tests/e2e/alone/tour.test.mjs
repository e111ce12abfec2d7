// The demo's tour, as a new user first meets Zorvi: scripts/run --tour against the Linux build that the
// suite has just built, with its simulated practice. Every step must pass through the real bridge, and the
// run must leave the scanned pages and the screenshot behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { root } from '../lib/shell_world.mjs';

const steps = ['bridge', 'emis follow', 'emis swap', 'scan', 'stage', 'watch', 'toolbar', 'systmone', 'updates'];
const skip = (process.env.ZORVI_E2E_PLATFORM ?? 'linux') === 'windows' && 'the demo runs the Linux build';

test('the demo tour passes every step and leaves the scanned pages and a screenshot', { skip, timeout: 300000 }, async () => {
  const out = path.join(root, 'build', 'demo');
  const env = { ...process.env, ZORVI_RUN_PREBUILT: '1' };
  delete env.DISPLAY;
  const run = await new Promise((resolve) => {
    const child = spawn(path.join(root, 'scripts', 'run'), ['--tour'], { env });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    child.on('exit', (code) => resolve({ code, output }));
  });
  const lines = run.output.split('\n');
  for (const step of steps) {
    const line = lines.find((l) => new RegExp(`^(ok|FAIL)\\s+${step}\\s`).test(l));
    assert.ok(line, `no line for ${step}\n${run.output}`);
    assert.match(line, /^ok\s/, run.output);
  }
  assert.equal(run.code, 0, run.output);
  for (const page of [1, 2, 3]) {
    assert.match(run.output, new RegExp(`scanned: build/demo/scanned-letter-page-${page}\\.pdf \\(1 page\\)`));
    const pdf = fs.readFileSync(path.join(out, `scanned-letter-page-${page}.pdf`));
    assert.equal(pdf.subarray(0, 5).toString(), '%PDF-');
  }
  const png = fs.readFileSync(path.join(out, 'screenshot.png'));
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
});
