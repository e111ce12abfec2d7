// EMIS Web from a page: the real Zorvi, its bridge and the simulated EMIS on the TransactionIM pipe (a
// Windows program in Zorvi.exe's Wine server on the Windows build, so that the pipe is a real named pipe),
// and EMIS's ITK service and local client on loopback. The page steers the peers and reports what it saw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { page, report } from './lib/shell_world.mjs';
import { leaks, peerCalls, runPeerWorld } from './lib/peer_world.mjs';

// Invented patients; the NHS numbers are in the range kept for testing.
const nhs = ['9991230009', '9992340002', '9993450006', '9994560018'];

const pipePage = (seed) =>
  page(`${peerCalls}
  const pipes = window.electronEmisNamePipesAPI;
  const events = [];
  pipes.onNamePipeMessage((m) => events.push({ kind: 'message', hasData: !!(m && m.rawDecryptedData) }));
  pipes.onEmisPatientContextUpdated((c) => events.push({ kind: 'context', patientId: c.patientId, source: c.source }));
  const last = () => events.filter((e) => e.kind === 'context').at(-1)?.patientId;
  const state = () => peer('emis');
  const steps = {};
  const nhs = ${JSON.stringify(nhs)};
  const lastMatches = async () => { const s = await state(); return s.patient !== '' && last() === s.patient; };
  (async () => {
    try {
      steps.initialize = await pipes.initializeService({});
      await until('a subscription', async () => (await state()).subscribed);

      // EMIS opens a patient: the raw message first, then the context.
      const from = events.length;
      steps.pushed = await peer('emis', { push: nhs[0] });
      await until('the pushed patient', async () => last() === nhs[0]);
      steps.push = events.slice(from);

      // The page swaps EMIS's patient.
      steps.swap = await pipes.emisTriggerPatientSwap(nhs[1]);
      steps.afterSwap = { last: last(), source: events.at(-1).source, emis: (await state()).patient };

      // EMIS refuses a swap; then it holds a swap without answering.
      await peer('emis', { swapCode: '-1' });
      steps.refused = await pipes.emisTriggerPatientSwap(nhs[2]);
      await peer('emis', { swapCode: '0' });
      await peer('emis', { withhold: 'SwapPatient', on: true });
      const asked = Date.now();
      steps.timedOut = await pipes.emisTriggerPatientSwap(nhs[3]);
      steps.timedOutAfter = Date.now() - asked;
      await peer('emis', { withhold: 'SwapPatient', on: false });

      // EMIS restarts with a new key: the client connects again, subscribes with it, and pushes decrypt.
      await peer('emis', { restart: true });
      await until('a second subscription', async () => { const s = await state(); return s.subscribed && s.connections === 2; });
      await peer('emis', { push: nhs[2] });
      await until('a push after the restart', async () => last() === nhs[2]);
      steps.afterRestart = await pipes.emisTriggerPatientSwap(nhs[0]);

      // A restarted EMIS that refuses the subscription: swaps are refused until it accepts one.
      await peer('emis', { subscribeCode: '-3' });
      const subscribes = (await state()).counts.Subscribe;
      await peer('emis', { restart: true });
      await until('a refused subscription', async () => (await state()).counts.Subscribe > subscribes);
      steps.unsubscribed = await pipes.emisTriggerPatientSwap(nhs[1]);
      await peer('emis', { subscribeCode: '0' });
      await until('a subscription once accepted', async () => (await state()).subscribed, 30000);

      // Pushes and swaps in a random order, every write of EMIS cut at random bytes and EMIS pushing after
      // each swap: after each step the page's patient is EMIS's.
      let seed = ${seed};
      const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
      await peer('emis', { splitSeed: ${seed} });
      await peer('emis', { pushAfterSwap: true });
      steps.mixed = [];
      for (let i = 0; i < 16; i++) {
        const patient = nhs[Math.floor(random() * nhs.length)];
        const push = random() < 0.5;
        if (push) await peer('emis', { push: patient });
        else await pipes.emisTriggerPatientSwap(patient);
        const matched = await until('the page to follow EMIS', lastMatches, 10000).catch(() => false);
        steps.mixed.push({ push, patient, matched, page: last(), emis: (await state()).patient });
      }
    } catch (e) {
      steps.error = String(e) + ' ' + (e && e.stack);
    }
    await ${report('{ steps }')};
    window.api.send('exit_app');
  })();`);

test('the page follows EMIS through pushes, swaps, refusals, a time-out and restarts, and unsubscribes once at quit', { timeout: 240000 }, async (t) => {
  const seed = Date.now() % 100000;
  const run = await runPeerWorld(t, { 4201: { 'index.html': pipePage(seed) } }, { peers: '--emis' }, () => false, 200000);
  const steps = run.reports.find((r) => r.steps)?.steps;
  assert.ok(steps, run.log + run.peersLog);
  assert.equal(steps.error, undefined, steps.error);
  assert.deepEqual(steps.initialize, { success: true });
  assert.deepEqual(steps.pushed, { pushed: true });
  assert.deepEqual(steps.push, [
    { kind: 'message', hasData: true },
    { kind: 'context', patientId: nhs[0], source: 'serverPushSwapRequest' },
  ]);
  assert.deepEqual(steps.swap, { success: true });
  assert.deepEqual(steps.afterSwap, { last: nhs[1], source: 'clientSwap', emis: nhs[1] });
  assert.deepEqual(steps.refused, { success: false, error: 'SwapPatient failed: -1 - Request refused' });
  assert.deepEqual(steps.timedOut, { success: false, error: 'Request timed out after 10000ms' });
  assert.ok(steps.timedOutAfter >= 9500 && steps.timedOutAfter < 15000, String(steps.timedOutAfter));
  assert.deepEqual(steps.afterRestart, { success: true });
  assert.deepEqual(steps.unsubscribed, { success: false, error: 'Client is not subscribed.' });
  const unmatched = steps.mixed.filter((s) => !s.matched);
  assert.deepEqual(unmatched, [], `seed ${seed}: ${JSON.stringify(steps.mixed)}`);
  assert.equal(steps.mixed.at(-1).page, run.state.emis.patient);
  // Quitting unsubscribes once, as the last request on the pipe.
  assert.equal(run.code, 0, run.log);
  assert.equal(run.state.emis.counts.Unsubscribe, 1, JSON.stringify(run.state));
  assert.equal(run.state.emis.requests.at(-1), 'Unsubscribe');
  assert.equal(run.state.emis.counts.GetPublicKey, 3);
  assert.deepEqual(leaks(run, nhs), []);
});

// Each ITK call of the page: its arguments, then what the page must receive (`rejects` for a rejection
// with that text, else the reply, or a function that checks it).
const serverTimeout = 'EMIS Web server timeout. This can happen when transferring large amounts of information or trying to connect without an HSCN connection.<br><br>Please try again.';
const itkCalls = [
  ['unknown action', ['nope'], { code: 500, message: 'Unknown action', data: { name: 'Error', message: 'Unknown action' } }],
  ['a body that is a number', ['emisRequest', 5, true], { code: 500, message: 'Data after transformation must be a string, an ArrayBuffer, a Buffer, or a Stream' }],
  ['the answer as it came', ['test', '<case>echo</case>', true], { code: 200, message: 'OK', data: '<echo><case>echo</case></echo>' }],
  ['an empty answer', ['emisRequest', '<case>empty</case>', true], { code: 500, message: 'No data returned from EMIS', data: {} }],
  ['a gateway failure', ['emisRequest', '<case>badgateway</case>', true], { code: 500, message: 'Request failed with status code 502', data: '' }],
  ['an unreachable server', ['emisRequest', '<case>unreachable</case>', true], (r) => r.code === 500 && r.message === 'Internal EMIS Error - Please contact EMIS for support' && r.data.includes('Server Not Reachable')],
  ['a failure that is not XML', ['emisRequest', '<case>notxml</case>', true], { rejects: "Error invoking remote method 'emis': Error: Text data outside of root node.\nLine: 0\nColumn: 11\nChar: s" }],
  ['a connection reset once the request is sent', ['emisRequest', '<case>reset</case>', true], { code: 500, message: 'error sending request for url (http://127.0.0.1/ITK)' }],
  ['a server that never answers', ['emisRequest', '<case>stall</case>', true, '1000'], { code: 408, message: serverTimeout, data: {} }],
  ['the production endpoint, not found here', ['emisRequest', '<case>echo</case>', false, 3000], { code: 500, message: 'Unable to find EMIS Live endpoint. Please check your HSCN connection is active', data: {} }],
  ['patients found', ['search', '<case>patients</case>', true], (r) => r.code === 200 && r.data.map((p) => p.id).join() === '9992340002,9993450006' && r.data[1].demographics.Surname === 'Hartigan'],
  ['no match', ['search', '<case>nomatch</case>', true], (r) => r.code === 404 && r.message === 'No match'],
  ['a bad user name', ['search', '<case>badusername</case>', true], (r) => r.code === 401 && r.message.startsWith('Invalid EMIS username.')],
  ['a medical record', ['getDetails', '<case>record</case>', true], (r) => r.code === 200 && r.data.id === '9991230009' && r.data.demographics.Surname === 'Brookfield' && r.data.demographics.DateOfBirth === '1951-04-12T00:00:00.000Z' && r.data.allergies[0].term === 'Penicillin' && r.data.medications.length === 1 && r.data.problems[0].term === 'Asthma'],
  ['an unknown NHS number', ['getDetails', '<case>unknownnhs</case>', true], (r) => r.code === 404 && r.message === 'Could not find EMIS patient record.'],
  ['a practice without Zorvi', ['getDetails', '<case>notpartner</case>', true], (r) => r.code === 401 && r.message.startsWith("Zorvi hasn't been activated") && r.message.endsWith(' support@zorvi.example')],
  ['a review filed', ['addReview', '<case>reviewed</case>', true], { code: 200, message: 'OK', data: {} }],
  ['a review refused with a fault and status 200', ['addReview', '<case>reviewfault</case>', true], (r) => r.code === 500 && r.message.startsWith('EMIS Server Error - ') && r.data.includes('Review refused')],
  ['the local client closed', ['emisLocalRequest', '<case>echo</case>'], { code: 500, message: 'EMIS Web client not open', data: {} }],
  ['the local client opens', ['test', '<case>open-local</case>', true], { code: 200, message: 'OK', data: '<opened/>' }],
  ['the local client answers', ['emisLocalRequest', '<case>echo</case>'], { code: 200, message: 'OK', data: '<echo><case>echo</case></echo>' }],
  ['the local client never answers', ['emisLocalRequest', '<case>stall</case>', false, 800], { code: 408, message: 'EMIS Client timeout. This can happen when transferring large amounts of information or trying to connect without an HSCN connection.<br><br>Please try again.', data: {} }],
];

test('every ITK action reaches the endpoint its flag names, and each fault becomes the reply the page expects', { timeout: 120000 }, async (t) => {
  const itkPage = page(`
    const calls = ${JSON.stringify(itkCalls.map(([, args]) => args))};
    (async () => {
      const results = [];
      for (const args of calls) {
        results.push(await window.api.invoke('emis', args).then((ok) => ({ ok }), (e) => ({ rejected: e.message })));
      }
      ${report('{ results }')};
    })();`);
  // The workstation has a proxy for every host but the ITK test address: the local client is still reached
  // directly, so that patient XML never leaves the machine.
  const proxy = { http_proxy: 'http://127.0.0.1:3128', HTTP_PROXY: 'http://127.0.0.1:3128', no_proxy: '127.0.0.1', NO_PROXY: '127.0.0.1' };
  const run = await runPeerWorld(t, { 4201: { 'index.html': itkPage } }, { nodePeer: 'itk_peer.mjs', env: proxy }, (r) => r.some((x) => x.results), 90000);
  const results = run.reports.find((r) => r.results)?.results;
  assert.ok(results, run.log);
  itkCalls.forEach(([label, , expected], i) => {
    const got = results[i];
    if (typeof expected === 'function') assert.ok(got.ok && expected(got.ok), `${label}: ${JSON.stringify(got)}`);
    else if (expected.rejects) assert.deepEqual(got, { rejected: expected.rejects }, label);
    else assert.deepEqual(got, { ok: expected }, label);
  });
  // The fixed headers, the test endpoint's common name, and the local client under the production one.
  const echo = run.itk.find((r) => r.case === 'echo' && r.endpoint === 'itk');
  assert.deepEqual([echo.method, echo.url, echo.headers.accept, echo.headers['content-type'], echo.headers.certificatecommonname],
    ['POST', '/ITK', 'application/json, text/plain, */*', 'application/xml', 'KestrelinTest']);
  const local = run.itk.find((r) => r.case === 'echo' && r.endpoint === 'local');
  assert.deepEqual([local.method, local.url, local.headers.certificatecommonname], ['POST', '/', 'Zorvi']);
  assert.deepEqual(run.itk.filter((r) => r.endpoint === 'proxy' && r.url.includes(':8093')), []);
  assert.deepEqual(leaks(run, ['9991230009', '9992340002', '9993450006', 'Brookfield', 'Okonkwo', 'Hartigan']), []);
});
