// The browser behind the WebView2 stand-in: listens on 127.0.0.1:PORT and, for each stand-in that connects
// (one per Zorvi process), starts a headless Chromium of its own and drives it over the DevTools protocol
// on a pipe. One browser target per webview. Both sides speak one JSON object per line:
//   stand-in -> relay  {op, view, ...}      requests, and the answers to events that wait for one (`answer`)
//   relay -> stand-in  {ev, view, ...}      events, with `source` (the committed top-level URL) where it moves
// node relay.mjs PORT [READY_FILE]   (READY_FILE gets the port once the relay listens; PORT 0 takes a free one)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const port = Number(process.argv[2]);
const readyFile = process.argv[3];
const browsers = new Set();
const browserPath = process.env.ZORVI_STANDIN_BROWSER ?? '/usr/bin/chromium';
const debug = process.env.ZORVI_STANDIN_DEBUG ? (...a) => console.error('[relay]', ...a) : () => {};

// The page side of the runtime's web view object: postMessage, and message events for what the host posts.
// The top document's window.close() asks the host instead of closing, as the runtime's WindowCloseRequested
// does (the runtime asks only for a window a script may close; here every top document asks).
const pageShim = `(() => {
  const post = globalThis.__standinPost;
  const askClose = globalThis.__standinClose;
  try { delete globalThis.__standinPost; delete globalThis.__standinClose; } catch {}
  if (typeof askClose === 'function' && window.top === window) window.close = () => askClose('');
  if (typeof post !== 'function' || (window.chrome && window.chrome.webview)) return;
  if (!window.chrome) window.chrome = {};
  const target = new EventTarget();
  const webview = {
    postMessage(message) { post(JSON.stringify(message === undefined ? null : message)); },
    addEventListener: (...a) => target.addEventListener(...a),
    removeEventListener: (...a) => target.removeEventListener(...a),
  };
  Object.defineProperty(webview, '__standinDeliver', { value: (data) => target.dispatchEvent(new MessageEvent('message', { data })) });
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
})();`;

// The runtime's web error status for a network error of the browser.
function webErrorStatus(errorText) {
  const table = {
    'net::ERR_CERT_COMMON_NAME_INVALID': 1, 'net::ERR_CERT_DATE_INVALID': 2, 'net::ERR_CERT_REVOKED': 4,
    'net::ERR_CERT_AUTHORITY_INVALID': 5, 'net::ERR_CERT_INVALID': 5, 'net::ERR_ADDRESS_UNREACHABLE': 6,
    'net::ERR_TIMED_OUT': 7, 'net::ERR_CONNECTION_TIMED_OUT': 7, 'net::ERR_INVALID_RESPONSE': 8,
    'net::ERR_EMPTY_RESPONSE': 8, 'net::ERR_CONNECTION_ABORTED': 9, 'net::ERR_ABORTED': 9,
    'net::ERR_CONNECTION_RESET': 10, 'net::ERR_CONNECTION_CLOSED': 10, 'net::ERR_INTERNET_DISCONNECTED': 11,
    'net::ERR_CONNECTION_REFUSED': 12, 'net::ERR_CONNECTION_FAILED': 12, 'net::ERR_NAME_NOT_RESOLVED': 13,
    'net::ERR_TOO_MANY_REDIRECTS': 15,
  };
  return table[errorText] ?? 16;
}

// Schemes the browser loads without a network request, so that the Fetch domain never sees them.
const fetched = (url) => /^(https?|file):/i.test(url);

class Browser {
  constructor(onExit) {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvi-standin-browser-'));
    this.process = spawn(
      browserPath,
      [
        '--headless=new', '--remote-debugging-pipe', '--no-sandbox', '--no-first-run', '--no-default-browser-check',
        '--disable-gpu', '--disable-background-networking', '--disable-auto-reload', '--disable-popup-blocking', '--disable-extensions',
        '--disable-site-isolation-trials', '--disable-features=IsolateOrigins,site-per-process,Translate',
        '--window-size=1280,800', `--user-data-dir=${this.profile}`, 'about:blank',
      ],
      { stdio: ['ignore', 'ignore', process.env.ZORVI_STANDIN_DEBUG ? 'inherit' : 'ignore', 'pipe', 'pipe'] },
    );
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = new Map(); // sessionId ('' for the browser) -> handler(method, params)
    let buffered = Buffer.alloc(0);
    this.process.stdio[4].on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      for (let end; (end = buffered.indexOf(0)) >= 0; ) {
        const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
        buffered = buffered.subarray(end + 1);
        this.receive(message);
      }
    });
    browsers.add(this.process);
    this.process.on('exit', () => {
      browsers.delete(this.process);
      for (const { reject } of this.waiting.values()) reject(new Error('the browser ended'));
      this.waiting.clear();
      fs.rmSync(this.profile, { recursive: true, force: true });
      onExit();
    });
  }
  receive(message) {
    if (message.id !== undefined) {
      const waiter = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      if (!waiter) return;
      if (message.error) waiter.reject(new Error(message.error.message));
      else waiter.resolve(message.result);
      return;
    }
    this.listeners.get(message.sessionId ?? '')?.(message.method, message.params);
  }
  send(method, params = {}, sessionId) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    this.process.stdio[3].write(JSON.stringify(message) + '\0');
    return new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
  }
  close() {
    this.send('Browser.close').catch(() => {});
    setTimeout(() => this.process.kill('SIGKILL'), 2000).unref();
  }
}

// One stand-in connection: its browser and its webviews.
class Connection {
  constructor(socket) {
    this.socket = socket;
    this.views = new Map(); // view id -> View
    this.answers = new Map(); // answer id -> resolve
    this.nextAnswer = 1;
    this.browser = new Browser(() => socket.destroy());
    this.browser.listeners.set('', (method, params) => this.browserEvent(method, params));
    this.ready = this.browser.send('Target.setDiscoverTargets', { discover: true }).then(
      () => this.emit({ ev: 'ready' }),
      (error) => this.emit({ ev: 'ready', error: String(error) }),
    );
    let text = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      text += chunk;
      for (let end; (end = text.indexOf('\n')) >= 0; ) {
        const line = text.slice(0, end);
        text = text.slice(end + 1);
        if (line.trim()) this.request(JSON.parse(line));
      }
    });
    socket.on('close', () => this.browser.close());
    socket.on('error', () => {});
  }
  emit(event) {
    debug('->', JSON.stringify(event).slice(0, 300));
    if (!this.socket.destroyed) this.socket.write(JSON.stringify(event) + '\n');
  }
  // Sends an event that waits for the stand-in's answer; resolves with that answer.
  ask(event) {
    const id = this.nextAnswer++;
    return new Promise((resolve) => {
      this.answers.set(id, resolve);
      this.emit({ ...event, answer: id });
    });
  }
  request(message) {
    debug('<-', JSON.stringify(message).slice(0, 300));
    if (message.op === 'answer') {
      const resolve = this.answers.get(message.answer);
      this.answers.delete(message.answer);
      resolve?.(message);
      return;
    }
    if (message.op === 'create') {
      const view = new View(this, message.view);
      this.views.set(message.view, view);
      view.open().then(
        () => this.emit({ ev: 'created', view: message.view }),
        (error) => this.emit({ ev: 'created', view: message.view, error: String(error) }),
      );
      return;
    }
    const view = this.views.get(message.view);
    if (view) view.ready.then(() => view.request(message), () => {});
  }
  browserEvent(method, params) {
    if (method === 'Target.targetCreated' && params.targetInfo.type === 'page' && params.targetInfo.openerId) {
      const opener = [...this.views.values()].find((v) => v.targetId === params.targetInfo.openerId);
      if (opener) opener.popup(params.targetInfo);
    }
  }
}

class View {
  constructor(connection, id) {
    this.connection = connection;
    this.browser = connection.browser;
    this.id = id;
    this.source = 'about:blank';
    this.contexts = new Map(); // execution context id -> frame id
    this.mainFrame = null;
    this.navigating = false; // a top-level navigation has started and not yet completed
    this.cancelled = new Set(); // network ids of requests the shell cancelled
    this.setup = []; // the shell's scripts and user agent, for a target that this view takes over
    this.opening = []; // addresses of windows the page is opening
  }
  // Opens a fresh target for this view, or `targetId`, one the browser made for a page's window.open.
  async open(targetId) {
    this.targetId = targetId ?? (await this.browser.send('Target.createTarget', { url: 'about:blank' })).targetId;
    const { sessionId } = await this.browser.send('Target.attachToTarget', { targetId: this.targetId, flatten: true });
    this.session = sessionId;
    this.browser.listeners.set(sessionId, (method, params) => this.event(method, params));
    const send = (method, params) => this.browser.send(method, params, sessionId);
    await Promise.all([
      send('Page.enable'),
      send('Runtime.enable'),
      send('Network.enable'),
      send('Fetch.enable', { patterns: [{ resourceType: 'Document', requestStage: 'Request' }] }),
      send('Runtime.addBinding', { name: '__standinPost' }),
      send('Runtime.addBinding', { name: '__standinClose' }),
      send('Page.addScriptToEvaluateOnNewDocument', { source: pageShim }),
    ]);
    const { frameTree } = await send('Page.getFrameTree');
    this.mainFrame = frameTree.frame.id;
    this.source = frameTree.frame.url;
    if (targetId) await send('Runtime.runIfWaitingForDebugger').catch(() => {});
    this.ready = Promise.resolve();
  }
  send(method, params) {
    return this.browser.send(method, params, this.session);
  }
  emit(event) {
    this.connection.emit({ ...event, view: this.id, source: this.source });
  }
  ask(event) {
    return this.connection.ask({ ...event, view: this.id, source: this.source });
  }
  request(message) {
    const ignore = () => {};
    switch (message.op) {
      case 'navigate':
        // A navigation that failed shows the browser's error page, whose load is no success.
        this.send('Page.navigate', { url: message.url }).then((result) => {
          if (!result.errorText) return;
          this.errorPage = true;
          if (this.navigating || !result.loaderId) this.complete(false, webErrorStatus(result.errorText));
        }, () => this.complete(false, 16));
        return;
      case 'script':
        this.setup.push(['Page.addScriptToEvaluateOnNewDocument', { source: message.source }]);
        this.send('Page.addScriptToEvaluateOnNewDocument', { source: message.source }).then(
          (r) => this.connection.emit({ ev: 'script', id: message.id, script: r.identifier }),
          (e) => this.connection.emit({ ev: 'script', id: message.id, error: String(e) }),
        );
        return;
      case 'execute':
        this.send('Runtime.evaluate', { expression: message.script, returnByValue: true, awaitPromise: false }).then(
          (r) => {
            const value = r.exceptionDetails ? null : r.result.value;
            this.connection.emit({ ev: 'executed', id: message.id, json: JSON.stringify(value === undefined ? null : value) });
          },
          (e) => this.connection.emit({ ev: 'executed', id: message.id, error: String(e) }),
        );
        return;
      case 'post':
        // Only the top document hears what the host posts to the web view.
        this.send('Runtime.evaluate', {
          expression: `window.chrome && window.chrome.webview && window.chrome.webview.__standinDeliver(${message.json})`,
        }).catch(ignore);
        return;
      case 'userAgent':
        this.setup.push(['Network.setUserAgentOverride', { userAgent: message.value }]);
        this.send('Network.setUserAgentOverride', { userAgent: message.value }).catch(ignore);
        return;
      case 'close':
        this.browser.send('Target.closeTarget', { targetId: this.targetId }).catch(ignore);
        this.connection.views.delete(this.id);
        return;
    }
  }
  complete(success, status) {
    this.navigating = false;
    this.emit({ ev: 'completed', success, status });
  }
  async paused(params) {
    const main = params.frameId === this.mainFrame;
    const answer = await this.ask({
      ev: 'starting', main, url: params.request.url, redirected: params.redirectedRequestId !== undefined,
    });
    if (answer.cancel) {
      if (params.networkId) this.cancelled.add(params.networkId);
      await this.send('Fetch.failRequest', { requestId: params.requestId, errorReason: 'Aborted' }).catch(() => {});
      if (main && !this.navigating) this.emit({ ev: 'completed', success: false, status: 14 });
      return;
    }
    if (main) this.navigating = true;
    await this.send('Fetch.continueRequest', { requestId: params.requestId }).catch(() => {});
  }
  // A page's window.open made a target: the shell answers whether a window of its own takes it.
  async popup(info) {
    // The address comes with the opener's Page.windowOpen, which may arrive after the new target.
    for (let tries = 0; !this.opening.length && tries < 50; tries++) await new Promise((r) => setTimeout(r, 20));
    const url = this.opening.shift() ?? info.url;
    const answer = await this.ask({ ev: 'newWindow', url });
    const taker = answer.newView !== undefined ? this.connection.views.get(answer.newView) : undefined;
    if (!taker) {
      // Handled without a window of the shell's: the page gets none. Unhandled: the browser's own stays.
      if (answer.handled) this.browser.send('Target.closeTarget', { targetId: info.targetId }).catch(() => {});
      return;
    }
    // The shell's new webview gives up its own blank target and takes the page's window, which then loads
    // what the page opened under the shell's scripts and user agent.
    const blank = taker.targetId;
    await taker.open(info.targetId);
    this.browser.send('Target.closeTarget', { targetId: blank }).catch(() => {});
    for (const [method, params] of taker.setup) await taker.send(method, params).catch(() => {});
    if (url && url !== 'about:blank') taker.request({ op: 'navigate', url });
  }
  event(method, params) {
    switch (method) {
      case 'Fetch.requestPaused':
        this.paused(params);
        return;
      case 'Page.windowOpen':
        this.opening.push(params.url);
        return;
      case 'Page.frameRequestedNavigation':
        // Schemes without a request (mailto: and the like) start here; the browser hands them elsewhere.
        if (!fetched(params.url) && !/^(about|data|blob|javascript|chrome-error):/i.test(params.url)) {
          this.ask({ ev: 'starting', main: params.frameId === this.mainFrame, url: params.url, redirected: false });
        }
        return;
      case 'Page.frameNavigated':
        if (params.frame.id === this.mainFrame || !params.frame.parentId) {
          this.mainFrame = params.frame.id;
          this.errorPage = params.frame.unreachableUrl !== undefined;
          this.source = params.frame.unreachableUrl ?? params.frame.url;
          this.emit({ ev: 'content', errorPage: this.errorPage });
        }
        return;
      case 'Page.navigatedWithinDocument':
        if (params.frameId === this.mainFrame) this.source = params.url;
        return;
      case 'Page.loadEventFired':
        if (this.navigating && !this.errorPage) this.complete(true, 0);
        return;
      case 'Network.loadingFailed':
        if (params.type === 'Document' && this.navigating && this.mainDocument === params.requestId) {
          this.complete(false, this.cancelled.has(params.requestId) ? 14 : webErrorStatus(params.errorText));
        }
        return;
      case 'Network.requestWillBeSent':
        if (params.type === 'Document' && params.frameId === this.mainFrame) this.mainDocument = params.requestId;
        return;
      case 'Runtime.executionContextCreated':
        this.contexts.set(params.context.id, params.context.auxData?.frameId);
        return;
      case 'Runtime.executionContextDestroyed':
        this.contexts.delete(params.executionContextId);
        return;
      case 'Runtime.executionContextsCleared':
        this.contexts.clear();
        return;
      case 'Runtime.bindingCalled': {
        // Frames post to their own frame objects, which the host does not ask for: only the top document's
        // messages reach the web view's event, with the committed top-level URL as their source.
        if (this.contexts.get(params.executionContextId) !== this.mainFrame) return;
        if (params.name === '__standinClose') return this.emit({ ev: 'closeRequested' });
        if (params.name !== '__standinPost') return;
        let value = null;
        try {
          value = JSON.parse(params.payload);
        } catch {}
        this.emit({ ev: 'message', json: params.payload, text: typeof value === 'string' ? value : null });
        return;
      }
      case 'Inspector.detached':
      case 'Target.detachedFromTarget':
        return;
    }
  }
}

const server = net.createServer((socket) => new Connection(socket));
server.listen(port, '127.0.0.1', () => {
  debug('listening on', server.address().port);
  if (readyFile) fs.writeFileSync(readyFile, String(server.address().port));
});
// The browsers end with the relay.
process.on('exit', () => {
  for (const browser of browsers) browser.kill('SIGKILL');
});
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => process.exit(0));
