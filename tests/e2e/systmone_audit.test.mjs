// The SystmOne, audit-log and Vision channels from the application's page, through the real bridge, against
// peers in the world's private network (tests/e2e/lib/channel_peers.mjs). The audit signatures are
// recomputed here with botocore, independently of the program's signer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { expectedAuthorization } from './lib/audit_signature.mjs';
import { page, root, runWorld, windows } from './lib/shell_world.mjs';

const peersWorld = (extra = {}) => ({
  WORLD_PEERS: path.join(root, 'tests/e2e/lib/channel_peers.mjs'),
  WORLD_HOSTS: '127.0.0.1 audit.zorvi.example\n127.0.0.1 vision.zorvi.example',
  WORLD_CA: path.join(root, 'tests/data/net/tls/ca.pem'),
  ...extra,
});
const peerRecords = (world) =>
  fs.existsSync(path.join(world, 'peers.jsonl'))
    ? fs.readFileSync(path.join(world, 'peers.jsonl'), 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l))
    : [];

const credentials = { accessKeyId: 'AKIDEXAMPLE', secretAccessKey: 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY', sessionToken: 'session-token-1' };
const pagePrelude = `
  const api = window.api;
  const settle = (p) => p.then((v) => ({ ok: v === undefined ? 'undefined' : v }), (e) => ({ error: e.message }));
  const credentials = ${JSON.stringify(credentials)};
  const record = (peer, extra = {}) => ({ OrgID: 'org-a', Username: 'clinician', UserID: 'u-1', NHSNumber: '9434765919',
    ItemID: 'item-1', Action: 'ehrUpdatePatientRecord', Error: null, AdditionalInfo: { peer }, ...extra });
  const audit = (data) => settle(api.invoke('opensearch', ['postAuditLog', data, credentials]));
  const report = (o) => fetch('/report', { method: 'POST', body: JSON.stringify(o) });`;

const amzDate = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z').replace(/[-:]/g, '');
const fromAmzDate = (text) => Date.parse(text.replace(/^(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)Z$/, '$1-$2-$3T$4:$5:$6Z'));

const messages = {
  408: 'SystmOne connection timeout. This can happen when transferring large amounts of data. Please try again.',
  500: 'Could not connect to SystmOne.<br><br>Please check that it is open and you are logged in.',
  502: 'The connection to SystmOne closed without a reply, so Zorvi cannot tell whether the request was applied.<br><br>Please check the patient record in SystmOne before trying again.',
};

test('SystmOne, the audit log and Vision from the page', async (t) => {
  // Inside a function: the bridge's globals cannot be shadowed at the top level.
  const main = page(`(() => {${pagePrelude}
    const tpp = (fn, id = 0) => settle(api.invoke('tpp', ['tppRequest',
      '<ClientIntegrationRequest><Function>' + fn + '</Function><Id>' + id + '</Id></ClientIntegrationRequest>']));
    (async () => {
      const silent = tpp('Silent');
      const held = await Promise.all(Array.from({ length: 64 }, (_, i) => tpp('Held', 'call-' + i)));
      const results = {
        held,
        reply: await tpp('Reply', 'r'),
        unterminated: await tpp('Unterminated'),
        blank: await tpp('Blank'),
        stop: await tpp('Stop'),
        refused: await tpp('Refused'),
        stored: await audit(record('201')),
        skewed: await audit(record('skew')),
        after: await audit(record('201')),
        mapping: await audit(record('400')),
        path: await audit(record('201', { OrgID: 'x/../other' })),
        vision: await settle(api.invoke('vision', ['endSession', { token: 'vision-token' }])),
      };
      report({ results });
      report({ silent: await silent });
    })();
  })();`);
  const run = await runWorld(t, { 4201: { 'index.html': main } }, ['--mode', 'test'], (r) => r.some((x) => x.silent), 150000, peersWorld());
  const results = run.reports.find((r) => r.results)?.results;
  assert.ok(results, run.log);
  const peers = peerRecords(run.world);

  // 64 calls held open at once, each answered with its own reply.
  const release = peers.find((p) => p.peer === 'tpp' && p.held);
  assert.equal(release?.held, 64, 'all 64 calls were open before any was answered');
  assert.ok(release.mostOpen >= 64);
  results.held.forEach((answer, i) =>
    assert.deepEqual(answer, { ok: { code: 200, message: 'OK', data: `<ClientIntegrationResponse><Id>call-${i}</Id></ClientIntegrationResponse>` } }));
  // The four outcomes: a reply (split in its closing tag, an invalid byte, text after it), a close after
  // text, a close after blanks, nothing listening, and silence for the whole time limit.
  assert.deepEqual(results.reply, { ok: { code: 200, message: 'OK', data: '<ClientIntegrationResponse><Id>r</Id>\uFFFD</ClientIntegrationResponse>after' } });
  assert.deepEqual(results.unterminated, { ok: { code: 200, message: 'OK', data: ' partial reply ' } });
  assert.deepEqual(results.blank, { ok: { code: 502, message: messages[502], data: '' } });
  assert.deepEqual(results.stop, { ok: { code: 200, message: 'OK', data: '<ClientIntegrationResponse>stopped</ClientIntegrationResponse>' } });
  assert.deepEqual(results.refused, { ok: { code: 500, message: messages[500], data: '' } });
  assert.deepEqual(run.reports.find((r) => r.silent).silent, { ok: { code: 408, message: messages[408], data: '' } });
  assert.match(run.log, /SystmOne socket timeout/);

  // Every audit post is signed as botocore signs it.
  const posts = peers.filter((p) => p.peer === 'https');
  assert.equal(posts.length, 5, 'stored, two attempts of the skewed one, after, mapping; the path escape sends nothing');
  for (const post of posts) {
    const names = post.headers.map(([name]) => name.toLowerCase());
    for (const absent of ['user-agent', 'expect', 'accept-encoding', 'cookie']) assert.ok(!names.includes(absent), `${absent} sent`);
    const header = (name) => post.headers.find(([n]) => n.toLowerCase() === name)?.[1];
    const { judged, authorization } = expectedAuthorization(post, credentials);
    assert.equal(header('x-amz-content-sha256'), judged.payload);
    assert.equal(header('authorization'), authorization);
    assert.equal(judged.signed, 'content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token');
  }
  // The stored document, its path with raw colons, and the envelope.
  assert.deepEqual(results.stored, { ok: { code: 200, message: 'OK', data: {} } });
  const [, stamp, key] = /^\/org-org-a\/_doc\/(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)-([0-9a-f]{8})\?filter_path=result%2C_shards\.total$/.exec(posts[0].target) ?? [];
  assert.ok(key, posts[0].target);
  assert.equal(posts[0].method, 'PUT');
  assert.equal(posts[0].headers.find(([n]) => n.toLowerCase() === 'x-amz-date')[1], amzDate(Date.parse(stamp)));
  assert.equal(
    Buffer.from(posts[0].body, 'base64').toString('utf8'),
    JSON.stringify({
      timestamp: stamp,
      OrgID: 'org-a',
      UserInfo: { UserID: 'u-1', Username: 'clinician' },
      PatientInfo: { NHSNumber: '9434765919', ReviewID: 'item-1' },
      Action: { id: 'ehrUpdatePatientRecord', description: "Add info to patient's electronic health record", requestSpecific: true },
      Result: { Success: true, Error: {} },
      AdditionalInfo: { peer: '201' },
    }),
  );
  // The clock-skew retry: the same document key, signed ten minutes later; later calls keep the offset.
  assert.deepEqual(results.skewed, { ok: { code: 200, message: 'OK', data: {} } });
  const signedAt = (post) => fromAmzDate(post.headers.find(([n]) => n.toLowerCase() === 'x-amz-date')[1]);
  assert.equal(posts[1].target.split('?')[0].slice(-8), posts[2].target.split('?')[0].slice(-8));
  assert.ok(Math.abs(signedAt(posts[2]) - signedAt(posts[1]) - 600000) < 10000, `${signedAt(posts[2]) - signedAt(posts[1])} ms`);
  assert.deepEqual(results.after, { ok: { code: 200, message: 'OK', data: {} } });
  assert.ok(signedAt(posts[3]) - signedAt(posts[0]) > 590000, 'a later call signs with the adopted offset');
  // A refused document, and an organisation that would change the path.
  assert.deepEqual(results.mapping, { ok: { code: 400, message: 'Bad Request', data: { type: 'mapper_parsing_exception', rootCauseType: 'x_content_parse_exception' } } });
  assert.match(run.log, /opensearch AUDIT_POST_FAILED status=400 response=yes transport=ERR_BAD_REQUEST errorType=mapper_parsing_exception rootCause=x_content_parse_exception reasonCategory=field-parse-failure/);
  assert.deepEqual(results.path, { ok: { code: 400, message: 'Invalid parameters', data: {} } });
  assert.ok(!posts.some((p) => p.target.includes('other')));
  assert.doesNotMatch(run.log, /session-token-1|wJalrXUtnFEMI|9434765919/, 'no credential or NHS number reaches the log');

  // Vision is not on the page's list of channels: the bridge refuses it before anything is sent.
  assert.deepEqual(results.vision, { error: 'Invalid invoke channel: vision' });
  assert.ok(!posts.some((p) => p.headers.some(([n, v]) => n.toLowerCase() === 'host' && v === 'vision.zorvi.example')));
});

test('certificates the audit log refuses, and its proxy', { skip: windows && 'Schannel accepts any certificate under Wine' }, async (t) => {
  const main = page(`(() => {${pagePrelude}
    (async () => {
      const results = [];
      for (let i = 0; i < 4; i++) results.push(await audit(record('201')));
      report({ results });
    })();
  })();`);
  const env = peersWorld({ PEER_CERTS: 'self_signed,expired,wrong_name,localhost', HTTPS_PROXY: 'http://127.0.0.1:3128' });
  const run = await runWorld(t, { 4201: { 'index.html': main } }, ['--mode', 'test'], (r) => r.some((x) => x.results), 60000, env);
  const results = run.reports.find((r) => r.results)?.results;
  assert.ok(results, run.log);
  const failed = { ok: { code: 500, message: 'Unknown error', data: {} } };
  assert.deepEqual(results, [failed, failed, failed, { ok: { code: 200, message: 'OK', data: {} } }]);
  const transports = [...run.log.matchAll(/opensearch AUDIT_POST_FAILED status=none response=no transport=(\S+) errorType=none rootCause=none reasonCategory=none/g)].map((m) => m[1]);
  assert.deepEqual(transports, ['UNABLE_TO_GET_ISSUER_CERT_LOCALLY', 'CERT_HAS_EXPIRED', 'ERR_TLS_CERT_ALTNAME_INVALID']);
  const peers = peerRecords(run.world);
  assert.deepEqual(
    peers.filter((p) => p.peer === 'proxy').map((p) => p.target),
    Array(4).fill('audit.zorvi.example:443'),
    'every attempt went through the proxy',
  );
  assert.equal(peers.filter((p) => p.peer === 'https').length, 1, 'only the trusted certificate got the request');
});
