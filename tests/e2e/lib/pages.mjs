// Serves a folder of test pages on one loopback port and writes every POST to /report into a file, one
// JSON line each, so that a page's script can tell the test what it saw; a GET of /report answers what was
// reported so far, so that a page loaded again can tell what its predecessors saw.
// A file NAME.redirect answers NAME with a 302 to the URL it holds.
// node pages.mjs FOLDER PORT REPORT_FILE
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

const [folder, port, report] = process.argv.slice(2);
http
  .createServer((request, response) => {
    if (request.method === 'POST' && request.url === '/report') {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        fs.appendFileSync(report, body.replace(/\n/g, ' ') + '\n');
        response.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
      });
      return;
    }
    if (request.url === '/report') {
      const seen = fs.existsSync(report) ? fs.readFileSync(report, 'utf8') : '';
      return response.writeHead(200, { 'Content-Type': 'text/plain', 'Cache-Control': 'no-store' }).end(seen);
    }
    const name = path.normalize(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '');
    if (name && fs.existsSync(path.join(folder, name + '.redirect'))) {
      const target = fs.readFileSync(path.join(folder, name + '.redirect'), 'utf8').trim();
      return response.writeHead(302, { Location: target, 'Cache-Control': 'no-store' }).end();
    }
    const file = path.join(folder, path.normalize(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html');
    fs.readFile(fs.existsSync(file) && fs.statSync(file).isDirectory() ? path.join(file, 'index.html') : file, (error, data) => {
      if (error) return response.writeHead(404).end();
      response
        .writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', 'Content-Length': data.length })
        .end(data);
    });
  })
  .listen(Number(port), '127.0.0.1');
