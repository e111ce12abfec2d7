// The demo page: calls the desktop bridge as the practice's web application does. Buttons run one action
// each; in the tour (asked for by the demo's own server) the page runs every action in turn and reports
// each result back to that server, which prints it.
'use strict';
// A function scope: the bridge's globals (window.api...) are fixed properties that no global name may shadow.
(() => {

  const api = window.api;
  const pipes = window.electronEmisNamePipesAPI;
  const $ = (id) => document.getElementById(id);

  // Invented patients; the NHS numbers are in the range kept for testing.
  const patients = [
    { nhs: '9991230009', name: 'Ada Brook', born: '12 Apr 1951' },
    { nhs: '9992340002', name: 'Tomás Okafor', born: '14 Mar 1988' },
    { nhs: '9993450006', name: 'Zoë Hartwell', born: '2 Nov 1972' },
    { nhs: '9994560018', name: 'Priya Anand', born: '30 Jul 2004' },
  ];
  const byNhs = (nhs) => patients.find((p) => p.nhs === nhs);
  const spaced = (nhs) => nhs.replace(/^(\d{3})(\d{3})(\d{4})$/, '$1 $2 $3');
  const escapeHtml = (text) =>
    String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

  // The last two parts of a path, enough to tell it in a narrow card.
  const tail = (path) => '…' + path.split(/[\\/]/).slice(-2).join(path.includes('\\') ? '\\' : '/');
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const demo = (path, body) =>
    fetch('/demo/' + path, body === undefined ? {} : { method: 'POST', body: body instanceof Blob ? body : JSON.stringify(body) })
      .then((r) => r.json());

  // Resolves with the first value of `take` that is truthy, or rejects after `ms`.
  function waitFor(what, take, ms = 15000) {
    return new Promise((resolve, reject) => {
      const started = Date.now();
      const poll = () => {
        const value = take();
        if (value) return resolve(value);
        if (Date.now() - started > ms) return reject(new Error('no ' + what + ' within ' + ms / 1000 + ' s'));
        setTimeout(poll, 100);
      };
      poll();
    });
  }

  function show(id, text, state) {
    const element = $(id);
    element.innerHTML = text;
    element.className = 'status' + (state ? ' ' + state : '');
  }

  // ---- EMIS Web: follow the pushed patient, swap EMIS's patient ----

  const emis = { current: null, events: [] };

  function patientId(value) {
    if (value && typeof value === 'object') return String(value._ ?? '');
    return value === undefined || value === null ? '' : String(value);
  }

  function showPatient(nhs, source) {
    const patient = byNhs(nhs);
    emis.current = nhs;
    $('patient-name').textContent = patient ? patient.name : 'Unknown patient';
    $('patient-details').textContent =
      'NHS number ' + spaced(nhs) + (patient ? ' · born ' + patient.born : '') + ' · ' + source;
    const banner = document.querySelector('.patient');
    banner.classList.remove('flash');
    void banner.offsetWidth;
    banner.classList.add('flash');
    const next = patients.find((p) => p.nhs !== nhs);
    if (next) $('swap-to').value = next.nhs;
    broadcastToToolbars();
  }

  function followEmis() {
    if (!pipes) return;
    pipes.onEmisPatientContextUpdated((context) => {
      const nhs = patientId(context && context.patientId);
      emis.events.push({ nhs, source: context && context.source });
      if (nhs) showPatient(nhs, context.source === 'clientSwap' ? 'swapped from this page' : 'pushed by EMIS Web');
    });
    pipes.initializeService({});
  }

  async function swapPatient(nhs = $('swap-to').value) {
    const answer = await pipes.emisTriggerPatientSwap(nhs);
    if (!answer || answer.success !== true) throw new Error('EMIS refused the swap: ' + (answer && answer.error));
    return answer;
  }

  async function emisOpens(nhs) {
    const from = emis.events.length;
    const answer = await demo('emis/open', { nhsNumber: nhs });
    if (!answer.pushed) throw new Error('EMIS Web has no client subscribed on its pipe');
    return waitFor(byNhs(nhs).name + ' from EMIS', () => emis.events.slice(from).find((e) => e.nhs === nhs));
  }

  // ---- Scanning ----

  const previewUrls = [];

  const fromDataUrl = (url) => Uint8Array.from(atob(url.slice(url.indexOf(',') + 1)), (c) => c.charCodeAt(0));

  // The page's picture inside a one-page PDF when it is a JPEG stream, which an <img> can show at any
  // size; none for other encodings, which the browser's own PDF viewer then shows.
  function jpegInside(bytes) {
    const text = new TextDecoder('latin1').decode(bytes);
    const filter = text.indexOf('/DCTDecode');
    if (filter < 0) return null;
    const begin = text.indexOf('stream', filter);
    const end = text.indexOf('endstream', begin);
    if (begin < 0 || end < 0) return null;
    let from = begin + 'stream'.length;
    if (text[from] === '\r') from += 1;
    if (text[from] === '\n') from += 1;
    return bytes.subarray(from, end);
  }

  function showScannedPages(pages) {
    for (const url of previewUrls.splice(0)) URL.revokeObjectURL(url);
    const preview = $('scan-preview');
    preview.replaceChildren();
    for (const [index, bytes] of pages.entries()) {
      const jpeg = jpegInside(bytes);
      const url = URL.createObjectURL(new Blob([jpeg || bytes], { type: jpeg ? 'image/jpeg' : 'application/pdf' }));
      previewUrls.push(url);
      const view = document.createElement(jpeg ? 'img' : 'iframe');
      view.src = url;
      view.title = view.alt = 'Scanned page ' + (index + 1);
      preview.append(view);
    }
  }

  // Scans every page in the feeder; the scanner module writes one PDF per page of a feeder scan.
  async function scanLetter() {
    show('scan-status', 'Looking for scanners…');
    const found = await api.invoke('scanner', ['discoverScanners', true]);
    const device = (found.data || []).find((d) => d.driver === 'escl');
    if (!device) throw new Error('no network scanner found: ' + found.message);
    show('scan-status', 'Scanning on ' + escapeHtml(device.name) + '…');
    const options = { outputFormat: 'pdf', colorMode: 'gray', dpi: 150, pageSize: 'a4', deskew: true };
    const scan = await api.invoke('scanner', ['scanBatch', { deviceId: device.id, options }]);
    if (!scan.success) throw new Error(scan.message + ': ' + scan.error);
    const pages = [];
    for (const file of scan.data.files) {
      const read = await api.invoke('scanner', ['readScannedFile', { filePath: file.filePath }]);
      if (!read.success) throw new Error(read.message + ': ' + read.error);
      const bytes = fromDataUrl(String(read.data.dataUrl));
      if (new TextDecoder('latin1').decode(bytes.subarray(0, 5)) !== '%PDF-') throw new Error(file.filePath + ' is not a PDF');
      pages.push(bytes);
    }
    showScannedPages(pages);
    await api.invoke('scanner', ['cleanupScanFiles', { files: scan.data.files }]);
    const size = pages.reduce((sum, bytes) => sum + bytes.length, 0);
    const what = pages.length + ' pages from ' + device.name + ', one PDF each, ' + Math.round(size / 1024) + ' KB in all';
    show('scan-status', escapeHtml(what), 'ok');
    return { what, pages };
  }

  // ---- Staging a file ----

  async function stageFile() {
    const patient = byNhs(emis.current) || patients[0];
    const note = 'Referral note for ' + patient.name + ', NHS number ' + spaced(patient.nhs) + '.\n';
    const bytes = new TextEncoder().encode(note);
    const staged = await api.stageFile(bytes, { fileName: 'referral-note.txt' });
    if (!staged || staged.code !== 200) throw new Error('staging refused: ' + JSON.stringify(staged));
    const read = await api.invoke('localFs', ['readFileLocal', { path: staged.data.location }]);
    const back = read && read.data && read.data.data;
    const same = back instanceof Uint8Array && new TextDecoder().decode(back) === note;
    if (!same) throw new Error('the staged file reads back differently: ' + JSON.stringify(read).slice(0, 200));
    const what = staged.data.size + ' bytes staged as ' + staged.data.location;
    show('stage-status', escapeHtml(staged.data.size + ' bytes staged and read back as') +
      '<code class="ellipsis" title="' + escapeHtml(staged.data.location) + '">' + escapeHtml(tail(staged.data.location)) + '</code>', 'ok');
    return what;
  }

  // ---- Folder watching ----

  const watching = { folder: null, arrivals: [] };

  function onFolderEvents(batch) {
    for (const change of (batch && batch.events) || []) {
      const name = change.path.split(/[\\/]/).pop();
      if (name.startsWith('.')) continue;
      watching.arrivals.push(change);
      const item = document.createElement('li');
      item.innerHTML = escapeHtml(name) + ' <code>' + change.type + (change.size !== undefined ? ', ' + change.size + ' bytes' : '') + '</code>';
      $('arrivals').prepend(item);
    }
  }

  async function watchFolder(folder) {
    const answer = await api.invoke('fileWatcher', ['watch', { folderPath: folder }]);
    if (!answer || answer.code !== 200) throw new Error('watch refused: ' + JSON.stringify(answer));
    watching.folder = folder;
    $('watch-folder').innerHTML = 'Watching <code title="' + escapeHtml(folder) + '">' + escapeHtml(tail(folder)) + '</code>';
    $('drop').disabled = false;
    return answer;
  }

  async function letterArrives() {
    const from = watching.arrivals.length;
    const saved = await demo('letter', {});
    if (!saved.written) throw new Error('the letter could not be saved into the folder');
    const name = saved.path.split('/').pop();
    const change = await waitFor(name + ' in the watched folder', () =>
      watching.arrivals.slice(from).find((c) => c.path.split(/[\\/]/).pop() === name && c.type !== 'delete'));
    return name + ' arrived (' + change.type + ', ' + change.size + ' bytes)';
  }

  // ---- Toolbar ----

  // The widget: the one toolbar that stays above the other windows.
  const toolbar = { component: 'toolbarWidget', asked: [] };

  function callToolbar(component, event, state = null) {
    return api.invoke('toolbar', [{ component, state, event }]);
  }

  function broadcastToToolbars() {
    if (!api || !toolbar.opened) return;
    const patient = byNhs(emis.current);
    callToolbar('main', { type: 'broadcastPatientContext', data: { patient: patient || null } }).catch(() => {});
  }

  function answerToolbars() {
    api.receive('toolbar:main', (messages) => {
      const message = messages && messages[0];
      const event = message && message.event;
      if (!event || event.type !== 'request') return;
      toolbar.asked.push(message.component);
      api.send(event.requestId, [{ event: { source: message.component, complete: true }, data: { patient: byNhs(emis.current) || null } }]);
    });
  }

  async function openToolbar() {
    const from = toolbar.asked.length;
    toolbar.opened = true;
    // Docked in the free cell at the bottom right of the page; the window may be moved by dragging it.
    const corner = { x: Math.max(0, window.screenX + window.outerWidth - 338), y: Math.max(0, window.screenY + window.outerHeight - 300) };
    await callToolbar(toolbar.component, { type: 'open', data: { componentType: 'patient' } }, corner);
    await waitFor('word from the toolbar', () => toolbar.asked.slice(from).includes(toolbar.component), 20000);
    const what = 'the patient toolbar opened and asked this page for the patient';
    show('toolbar-status', escapeHtml(what), 'ok');
    return what;
  }

  // ---- SystmOne ----

  async function askSystmOne() {
    const request = '<ClientIntegrationRequest><Function>GetCurrentSelection</Function></ClientIntegrationRequest>';
    const answer = await api.invoke('tpp', ['tppRequest', request]);
    if (!answer || answer.code !== 200) throw new Error('SystmOne: ' + (answer && answer.message));
    const xml = new DOMParser().parseFromString(answer.data, 'application/xml');
    const field = (name) => (xml.querySelector(name) || {}).textContent || '';
    const name = (field('FirstName') + ' ' + field('Surname')).trim();
    if (!name) throw new Error('SystmOne answered without a patient: ' + answer.data.slice(0, 120));
    const what = 'SystmOne has ' + name + ' open (NHS number ' + spaced(field('NHSNumber')) + ')';
    show('systmone-status', escapeHtml(what), 'ok');
    return what;
  }

  // ---- Updates ----

  async function checkUpdates() {
    const status = await api.invoke('desktop-status');
    const check = await api.invoke('misc', ['updateCheck', JSON.stringify({ manual: true })]);
    const result = check && check.data;
    if (!check || check.code !== 200 || !result) throw new Error('no answer from the updater: ' + JSON.stringify(check));
    if (result.status === 'failed' || result.status === 'error') throw new Error('update check ' + JSON.stringify(result));
    const what = 'Zorvi ' + status.shellVersion + ' on the ' + status.updateChannel.effective + ' channel: ' + result.status +
      (result.version ? ' (' + result.version + ')' : '');
    show('updates-status', escapeHtml(what), 'ok');
    return what;
  }

  // ---- Buttons ----

  function button(id, action, statusId) {
    $(id).onclick = async () => {
      $(id).disabled = true;
      try {
        await action();
      } catch (error) {
        if (statusId) show(statusId, escapeHtml(error.message), 'bad');
      } finally {
        $(id).disabled = false;
      }
    };
  }

  function wireButtons(setup) {
    for (const p of patients) $('swap-to').add(new Option(p.name + ' · ' + spaced(p.nhs), p.nhs));
    button('swap', () => swapPatient().then(() => show('swap-status', '')), 'swap-status');
    button('emis-open', () => {
      const at = patients.findIndex((p) => p.nhs === emis.current);
      return emisOpens(patients[(at + 1) % patients.length].nhs).then(() => show('swap-status', ''));
    }, 'swap-status');
    button('scan', scanLetter, 'scan-status');
    button('stage', stageFile, 'stage-status');
    button('watch', () => watchFolder(setup.watchFolder), 'watch-status');
    button('drop', letterArrives, 'watch-status');
    button('toolbar', openToolbar, 'toolbar-status');
    button('systmone', askSystmOne, 'systmone-status');
    button('updates', checkUpdates, 'updates-status');
  }

  // ---- The tour ----

  async function runTour(setup) {
    const chip = $('tour');
    chip.hidden = false;
    const failed = [];
    let passed = 0;
    const step = async (name, action) => {
      chip.textContent = 'Tour: ' + name + '…';
      let ok = true;
      let what;
      try {
        what = await action();
      } catch (error) {
        ok = false;
        what = error && error.message ? error.message : String(error);
      }
      if (ok) passed += 1;
      else failed.push(name);
      await demo('result', { step: name, ok, what: String(what) }).catch(() => {});
    };

    await step('bridge', async () => {
      const version = await new Promise((resolve, reject) => {
        api.receive('app_version', (answer) => resolve(answer.version));
        api.send('app_version');
        setTimeout(() => reject(new Error('no app_version answer')), 5000);
      });
      return 'Zorvi ' + version + ' answers on window.api';
    });
    await step('emis follow', async () => {
      await emisOpens(patients[0].nhs);
      await emisOpens(patients[2].nhs);
      return 'the page followed EMIS Web to ' + patients[0].name + ', then ' + patients[2].name;
    });
    await step('emis swap', async () => {
      const to = patients[1];
      $('swap-to').value = to.nhs;
      await swapPatient(to.nhs);
      await waitFor('the swap', () => emis.current === to.nhs);
      const peer = await demo('emis');
      if (peer.patient !== to.nhs) throw new Error('EMIS still shows ' + peer.patient);
      return 'EMIS Web now shows ' + to.name;
    });
    await step('scan', async () => {
      const result = await scanLetter();
      if (result.pages.length !== 3) throw new Error('expected the 3 pages of the feeder, got ' + result.pages.length);
      for (const [index, bytes] of result.pages.entries()) {
        const saved = await demo('scanned/' + (index + 1) + '.pdf', new Blob([bytes]));
        if (!saved.written) throw new Error('page ' + (index + 1) + ' could not be handed over');
      }
      return result.what;
    });
    await step('stage', stageFile);
    await step('watch', async () => {
      await watchFolder(setup.watchFolder);
      return letterArrives();
    });
    await step('toolbar', openToolbar);
    await step('systmone', askSystmOne);
    await step('updates', checkUpdates);
    chip.textContent = failed.length ? 'Tour: ' + failed.join(', ') + ' failed' : 'Tour: all ' + passed + ' steps passed';
    chip.className = 'pill ' + (failed.length ? 'bad' : 'on');
    await sleep(1500);
    await demo('done', { ok: failed.length === 0 });
  }

  // ---- Start ----

  async function start() {
    if (!api) {
      $('bridge').textContent = 'No desktop bridge: an ordinary browser';
      $('bridge').className = 'pill off';
      return;
    }
    $('bridge').textContent = 'Desktop bridge connected';
    $('bridge').className = 'pill on';
    api.receive('app_version', (answer) => ($('bridge').textContent = 'Desktop bridge connected · Zorvi ' + answer.version));
    api.send('app_version');
    api.receive('fileWatcherEvents', onFolderEvents);
    answerToolbars();
    followEmis();
    const setup = await demo('setup');
    wireButtons(setup);
    // The test mode opens the developer tools beside the page; a first look is tidier without them, and
    // the switch in the top bar brings them back.
    const devtools = $('devtools');
    const setDevtools = (enabled) =>
      api.invoke('desktop-set-debug-tools', { enabled }).then((answer) => (devtools.checked = answer.enabled), () => {});
    devtools.onchange = () => setDevtools(devtools.checked);
    await setDevtools(false);
    if (setup.tour) return runTour(setup);
    // The simulated EMIS Web opens the first patient, as a clinician would before turning to Zorvi.
    emisOpens(patients[0].nhs).catch((error) => ($('patient-details').textContent = error.message));
  }

  start();
})();
