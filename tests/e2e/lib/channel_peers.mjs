// The peers that the integration channels talk to, for a world's private network: the SystmOne client
// integration on localhost:40700, the audit-log and Vision services on 443 (the world's hosts file sends
// their fixed names to loopback), a plain file server on 4501 and a CONNECT proxy on 3128. Every request
// they get is written to WORLD/peers.jsonl, one JSON line each; WORLD/peers.ready appears once all listen.
//
// SystmOne: the request's <Function> says how to answer. "Held" waits until 64 such calls are open at once
// (or 20 s pass) and then echoes each call's <Id>; "Reply" sends a reply split inside its closing tag, with
// an invalid byte before it and text after it; "Unterminated" and "Blank" close after text without the
// closing tag; "Silent" never answers; "Stop" answers and stops listening.
// Audit log: AdditionalInfo.peer says how to answer: "skew" refuses a document key's first attempt with
// 403 and a Date ten minutes ahead, "400" refuses with a mapping error, anything else stores with 201.
// PEER_CERTS lists, by name in tests/data/net/tls, the certificate of each TLS connection in turn; the
// last one serves every later connection.
// node channel_peers.mjs WORLD
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';
import { fileURLToPath } from 'node:url';

const world = process.argv[2];
const tlsData = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../data/net/tls');
const record = (entry) => fs.appendFileSync(path.join(world, 'peers.jsonl'), JSON.stringify(entry) + '\n');
const listening = [];
const listen = (server, port) => listening.push(new Promise((resolve) => server.listen(port, '127.0.0.1', resolve)));

// SystmOne's client integration: plain TCP, a request ends with its closing tag.
const held = [];
let open = 0;
let mostOpen = 0;
let heldSince = 0;
const releaseHeld = () => {
  record({ peer: 'tpp', held: held.length, mostOpen });
  for (const { socket, id } of held.splice(0)) socket.write(`<ClientIntegrationResponse><Id>${id}</Id></ClientIntegrationResponse>`);
};
const tpp = net.createServer((socket) => {
  open += 1;
  mostOpen = Math.max(mostOpen, open);
  socket.on('close', () => (open -= 1));
  socket.on('error', () => {});
  let request = '';
  socket.on('data', (chunk) => {
    request += chunk.toString('latin1');
    if (!request.includes('</ClientIntegrationRequest>')) return;
    const fn = /<Function>(.*?)<\/Function>/.exec(request)?.[1];
    const id = /<Id>(.*?)<\/Id>/.exec(request)?.[1];
    record({ peer: 'tpp', fn, id });
    if (fn === 'Held') {
      if (held.length === 0) heldSince = Date.now();
      held.push({ socket, id });
      if (held.length === 64) releaseHeld();
    } else if (fn === 'Reply') {
      socket.write(Buffer.concat([Buffer.from(`<ClientIntegrationResponse><Id>${id}</Id>`), Buffer.from([0xff]), Buffer.from('</ClientIntegration')]));
      setTimeout(() => socket.write('Response>after'), 100);
    } else if (fn === 'Unterminated') {
      socket.end(' partial reply ');
    } else if (fn === 'Blank') {
      socket.end(' \r\n\t ');
    } else if (fn === 'Stop') {
      socket.write('<ClientIntegrationResponse>stopped</ClientIntegrationResponse>');
      tpp.close();
    }
  });
});
setInterval(() => held.length && Date.now() - heldSince > 20000 && releaseHeld(), 500).unref();
listen(tpp, 40700);

// The audit-log and Vision services over TLS, answering with a length as every answer here does.
const certificates = (process.env.PEER_CERTS || 'localhost').split(',');
let connection = 0;
const context = (name) =>
  tls.createSecureContext({ key: fs.readFileSync(path.join(tlsData, 'server.key')), cert: fs.readFileSync(path.join(tlsData, `${name}.pem`)) });
const answer = (response, status, body = '', headers = {}) =>
  response.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), ...headers }).end(body);
const attempts = new Map();
const services = https.createServer(
  {
    SNICallback: (servername, done) => done(null, context(certificates[Math.min(connection++, certificates.length - 1)])),
    key: fs.readFileSync(path.join(tlsData, 'server.key')),
    cert: fs.readFileSync(path.join(tlsData, 'localhost.pem')),
  },
  (request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const body = Buffer.concat(chunks);
      const headers = [];
      for (let i = 0; i < request.rawHeaders.length; i += 2) headers.push([request.rawHeaders[i], request.rawHeaders[i + 1]]);
      record({ peer: 'https', method: request.method, target: request.url, headers, body: body.toString('base64') });
      if (request.headers.host !== 'audit.zorvi.example') return answer(response, 204);
      let info = {};
      try {
        info = JSON.parse(body.toString('utf8')).AdditionalInfo ?? {};
      } catch {}
      const key = request.url.split('?')[0].slice(-8);
      const attempt = (attempts.get(key) ?? 0) + 1;
      attempts.set(key, attempt);
      if (info.peer === 'skew' && attempt === 1) {
        return answer(response, 403, '{"message":"Signature expired"}', { Date: new Date(Date.now() + 600000).toUTCString() });
      }
      if (info.peer === '400') {
        const error = {
          type: 'mapper_parsing_exception',
          reason: 'Failed to parse field [Result]',
          root_cause: [{ type: 'x_content_parse_exception', reason: 'unexpected token' }],
        };
        return answer(response, 400, JSON.stringify({ error, status: 400 }));
      }
      answer(response, 201, '{"result":"created","_shards":{"total":2}}');
    });
  },
);
listen(services, 443);

// Files to download, with the media types a file server gives them.
const files = http.createServer((request, response) => {
  record({ peer: 'files', target: request.url });
  const body = Buffer.from('%PDF-1.4 letter\n');
  if (request.url === '/letter.pdf') return answer(response, 200, body, { 'Content-Type': 'application/pdf' });
  if (request.url === '/page.html') return answer(response, 200, '<p>', { 'Content-Type': 'text/html; charset=utf-8' });
  answer(response, 404, 'missing', { 'Content-Type': 'text/plain' });
});
listen(files, 4501);

// A proxy that tunnels CONNECT requests and says which it tunnelled.
const proxy = http.createServer((request, response) => answer(response, 405));
proxy.on('connect', (request, client, head) => {
  record({ peer: 'proxy', target: request.url });
  const [host, port] = request.url.split(':');
  const upstream = net.connect(Number(port), host, () => {
    client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  const end = () => (client.destroy(), upstream.destroy());
  upstream.on('error', end);
  client.on('error', end);
});
listen(proxy, 3128);

Promise.all(listening).then(() => fs.writeFileSync(path.join(world, 'peers.ready'), ''));
