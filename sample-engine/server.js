'use strict';

// Sample engine: a small stand-in for the Quorvane engine, for development, demos and tests.
// It is NOT the real Quorvane engine. It speaks the engine's side of the desktop shell's contract
// (HOSTNAME/PORT, GET /api/health, a web interface at /) and records what the shell's page bridge and
// window events do, so that tests can observe the shell from outside.
//
// Built-in Node.js modules only; runs on Node 18 and later.

const fs = require('fs');
const http = require('http');
const path = require('path');

const env = process.env;
const host = env.HOSTNAME || '127.0.0.1';
const port = Number.parseInt(env.PORT || '47831', 10);

// Behaviour for tests, all optional:
//   SAMPLE_ENGINE_HEALTH            "ok" (default), "unavailable" (always 503) or "silent" (accepts
//                                   health requests and never answers them)
//   SAMPLE_ENGINE_HEALTH_DELAY_MS   with "ok": answer 503 until this many ms after start, then 200
//   SAMPLE_ENGINE_EVENTS_FILE       append one JSON line per event the page reports
//   SAMPLE_ENGINE_START_RECORD      write a JSON file at start: pid, argv, cwd, the shell's variables
//   SAMPLE_ENGINE_AUTO_DOWNLOAD     "1": the page downloads report.pdf once by itself after loading,
//                                   as if the user had clicked its download link
//   SAMPLE_ENGINE_CHILD             "1": start a helper process that waits for ever, as a real engine's
//                                   workers do; the start record gives its pid as childPid;
//                                   "setsid": the same helper in a session (and group) of its own, as
//                                   a daemon the engine starts would be
//   SAMPLE_ENGINE_SOAK              "1": a soak for benchmarks. POST /api/soak?loads=N arms it; the next
//                                   time the page becomes visible it loads itself N times, by
//                                   navigation and reload in turn, then records the event soak:done
const healthMode = env.SAMPLE_ENGINE_HEALTH || 'ok';
const healthDelayMs = Math.max(0, Number.parseInt(env.SAMPLE_ENGINE_HEALTH_DELAY_MS || '0', 10) || 0);
const eventsFile = env.SAMPLE_ENGINE_EVENTS_FILE || '';
const startRecordFile = env.SAMPLE_ENGINE_START_RECORD || '';
const autoDownload = env.SAMPLE_ENGINE_AUTO_DOWNLOAD === '1';
const soakMode = env.SAMPLE_ENGINE_SOAK === '1';
let soakLoads = 0;
let soakActive = false;
// The helper knows nothing of the shell; it shares the engine's process group, or has a session of its
// own.
const childMode = env.SAMPLE_ENGINE_CHILD || '';
const helper = childMode === '1' || childMode === 'setsid'
  ? require('child_process').spawn(process.execPath, ['-e', 'setInterval(() => {}, 60000)'],
                                   { stdio: 'ignore', detached: childMode === 'setsid' })
  : null;
const startedAt = Date.now();
const maxEventBytes = 64 * 1024;

// The page API's module, which the page imports: beside this file where the build and the installation
// put it, else in the source tree this file comes from. Read once; without it the page's bridge calls
// fail, and the engine says so at start.
const pageApiModule = (() => {
  for (const candidate of [path.join(__dirname, 'quorvane-page-api.js'),
                           path.join(__dirname, '..', 'page-api', 'quorvane-page-api.js')]) {
    try {
      return fs.readFileSync(candidate);
    } catch {
      // not there; try the next place
    }
  }
  console.error('sample engine: quorvane-page-api.js is neither beside server.js nor in ../page-api; ' +
                'the page cannot reach the shell');
  return null;
})();

if (!['ok', 'unavailable', 'silent'].includes(healthMode)) {
  console.error(`sample engine: unknown SAMPLE_ENGINE_HEALTH "${healthMode}"`);
  process.exit(2);
}
if (!Number.isInteger(port) || port < 1 || port > 65535) {
  console.error(`sample engine: invalid PORT "${env.PORT}"`);
  process.exit(2);
}

// Written whole into a temporary file and renamed, so a reader never sees half of it. The master key
// itself is never written: only whether the shell set it and how long it is.
function writeStartRecord() {
  if (!startRecordFile) return;
  const key = env.QUORVANE_MASTER_KEY;
  const record = {
    pid: process.pid,
    startedAt,
    argv: process.argv.slice(1),
    execPath: process.execPath,
    cwd: process.cwd(),
    env: {
      PORT: env.PORT ?? null,
      HOSTNAME: env.HOSTNAME ?? null,
      NODE_ENV: env.NODE_ENV ?? null,
      QUORVANE_DESKTOP: env.QUORVANE_DESKTOP ?? null,
    },
    masterKeySet: key !== undefined,
    masterKeyLength: key === undefined ? 0 : Buffer.byteLength(key, 'utf8'),
    childPid: helper ? helper.pid : null,
  };
  const temporary = `${startRecordFile}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, JSON.stringify(record, null, 2) + '\n');
  fs.renameSync(temporary, startRecordFile);
}

function recordEvent(event) {
  if (!eventsFile) return;
  const line = JSON.stringify({ time: new Date().toISOString(), at: Date.now(), ...event }) + '\n';
  fs.appendFileSync(eventsFile, line);
}

const securityHeaders = {
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
};

function send(res, status, type, body, extra = {}) {
  res.writeHead(status, {
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
    ...securityHeaders,
    ...extra,
  });
  res.end(body);
}

function handleHealth(req, res) {
  if (healthMode === 'silent') return; // keep the connection open, never answer
  const healthy = healthMode === 'ok' && Date.now() - startedAt >= healthDelayMs;
  if (healthy) send(res, 200, 'application/json', '{"status":"ok"}');
  else send(res, 503, 'application/json', '{"status":"starting"}');
}

function handleEvent(req, res) {
  let size = 0;
  const chunks = [];
  let tooLarge = false;
  req.on('data', (chunk) => {
    size += chunk.length;
    if (size > maxEventBytes) {
      tooLarge = true;
      return;
    }
    chunks.push(chunk);
  });
  req.on('end', () => {
    if (tooLarge) return send(res, 413, 'text/plain', 'event too large\n');
    let event;
    try {
      event = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
      return send(res, 400, 'text/plain', 'not JSON\n');
    }
    if (!event || typeof event.name !== 'string' || event.name === '') {
      return send(res, 400, 'text/plain', 'an event needs a name\n');
    }
    try {
      recordEvent({ name: event.name, detail: event.detail === undefined ? null : event.detail });
    } catch (error) {
      return send(res, 500, 'text/plain', `cannot record event: ${error.message}\n`);
    }
    send(res, 204, 'text/plain', '');
  });
}

// The soak's state lives here, so that the page carries nothing from one load to the next but the
// fact that a soak runs (in its session storage).
function handleSoak(req, res, url) {
  if (req.method === 'POST') {
    const loads = Number.parseInt(url.searchParams.get('loads') || '', 10);
    if (!Number.isInteger(loads) || loads < 1) return send(res, 400, 'text/plain', 'loads must be a positive number\n');
    soakLoads = loads;
    soakActive = true;
    return send(res, 204, 'text/plain', '');
  }
  if (!soakActive) return send(res, 200, 'application/json', '{"action":"none"}');
  if (soakLoads === 0) {
    soakActive = false;
    recordEvent({ name: 'soak:done', detail: null });
    return send(res, 200, 'application/json', '{"action":"done"}');
  }
  soakLoads -= 1;
  const action = soakLoads % 2 ? 'navigate' : 'reload';
  send(res, 200, 'application/json', JSON.stringify({ action: action, left: soakLoads }));
}

// A tiny, valid one-page PDF for the download test.
const reportPdf = (() => {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents 4 0 R ' +
      '/Resources << /Font << /F1 5 0 R >> >> >>',
    null, // content stream, below
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const stream = 'BT /F1 14 Tf 24 72 Td (Quorvane sample engine report) Tj ET';
  objects[3] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  let pdf = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, index) => {
    offsets.push(pdf.length);
    pdf += `${index + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) pdf += `${String(offset).padStart(10, '0')} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
})();

function handleDownload(req, res) {
  res.writeHead(200, {
    'Content-Type': 'application/pdf',
    'Content-Length': reportPdf.length,
    'Content-Disposition': 'attachment; filename="report.pdf"',
    'Cache-Control': 'no-store',
    ...securityHeaders,
  });
  res.end(req.method === 'HEAD' ? undefined : reportPdf);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://engine.invalid');
  const route = `${req.method} ${url.pathname}`;
  switch (route) {
    case 'GET /api/health':
      return handleHealth(req, res);
    case 'POST /api/events':
      return handleEvent(req, res);
    case 'GET /':
    case 'GET /index.html':
      return send(res, 200, 'text/html; charset=utf-8', PAGE);
    case 'GET /download/report.pdf':
    case 'HEAD /download/report.pdf':
      return handleDownload(req, res);
    case 'GET /quorvane-page-api.js':
      if (!pageApiModule) return send(res, 404, 'text/plain', 'the page API module is not installed\n');
      return send(res, 200, 'text/javascript; charset=utf-8', pageApiModule);
    case 'POST /api/soak':
    case 'GET /api/soak/next':
      if (!soakMode) return send(res, 404, 'text/plain', 'not found\n');
      return handleSoak(req, res, url);
    case 'GET /favicon.ico':
      return send(res, 204, 'image/x-icon', '');
    default:
      return send(res, 404, 'text/plain', 'not found\n');
  }
});

// Health requests of the "silent" mode are never answered; do not let Node close them early either.
server.requestTimeout = 0;
server.keepAliveTimeout = 1000;

function shutDown(signal) {
  console.log(`sample engine: ${signal}, stopping`);
  server.close(() => process.exit(0));
  // Open keep-alive or silent health connections would hold close() back.
  if (typeof server.closeAllConnections === 'function') server.closeAllConnections();
  setTimeout(() => process.exit(0), 2000).unref();
}
process.on('SIGTERM', () => shutDown('SIGTERM'));
process.on('SIGINT', () => shutDown('SIGINT'));

server.on('error', (error) => {
  console.error(`sample engine: cannot listen on ${host}:${port}: ${error.message}`);
  process.exit(1);
});

server.listen(port, host, () => {
  writeStartRecord();
  console.log(`sample engine (a stand-in, not the real Quorvane engine) listening on http://${host}:${port}/`);
});

// The page: a small mail-like interface in the boot page's colours. It says plainly that it is the
// sample engine, reports the shell's window events to the server, and exercises the page bridge.
const PAGE = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quorvane</title>
<style>
  :root {
    --bg: #07090f; --panel: #0d111b; --panel-2: #121826; --line: #1c2436;
    --text: #e6e9f2; --muted: #8b93a7; --accent: #2f7bff; --accent-2: #43c6ff; --warn: #ffb547;
  }
  * { box-sizing: border-box; }
  html, body { margin: 0; height: 100%; }
  body {
    background: var(--bg); color: var(--text);
    font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
    display: grid; grid-template-rows: auto 1fr; min-height: 100vh;
  }
  .notice {
    padding: 8px 18px; font-size: 12.5px; color: #cfe6ff;
    background: linear-gradient(90deg, rgba(47,123,255,.22), rgba(67,198,255,.12));
    border-bottom: 1px solid var(--line);
  }
  .notice strong { color: #fff; }
  .app { display: grid; grid-template-columns: 232px 1fr; min-height: 0; }
  aside {
    background: var(--panel); border-right: 1px solid var(--line);
    padding: 18px 14px; display: flex; flex-direction: column; gap: 18px;
  }
  .brand { display: flex; align-items: center; gap: 10px; font-weight: 650; font-size: 17px; letter-spacing: .2px; }
  .logo {
    width: 30px; height: 30px; border-radius: 9px;
    background: linear-gradient(135deg, var(--accent), var(--accent-2));
    box-shadow: 0 6px 18px rgba(47,123,255,.35);
  }
  .compose {
    border: 0; border-radius: 12px; padding: 11px 14px; cursor: pointer;
    color: #fff; font: inherit; font-weight: 600; text-align: left;
    background: linear-gradient(135deg, var(--accent), var(--accent-2));
    box-shadow: 0 8px 22px rgba(47,123,255,.28);
  }
  .compose:hover { filter: brightness(1.08); }
  nav { display: flex; flex-direction: column; gap: 2px; }
  nav a {
    display: flex; justify-content: space-between; align-items: center;
    color: var(--muted); text-decoration: none; padding: 8px 10px; border-radius: 9px;
  }
  nav a:hover { background: var(--panel-2); color: var(--text); }
  nav a.active { background: rgba(47,123,255,.16); color: var(--text); }
  nav .count { font-size: 12px; color: var(--accent-2); }
  .side-foot { margin-top: auto; display: flex; flex-direction: column; gap: 8px; font-size: 12.5px; color: var(--muted); }
  .side-foot button, .side-foot a {
    background: var(--panel-2); color: var(--text); border: 1px solid var(--line); border-radius: 9px;
    padding: 8px 10px; font: inherit; cursor: pointer; text-decoration: none; text-align: left;
  }
  .side-foot button:hover, .side-foot a:hover { border-color: var(--accent); }
  main { display: grid; grid-template-rows: auto 1fr auto auto; min-width: 0; min-height: 0; }
  header {
    display: flex; align-items: center; gap: 12px; padding: 16px 22px; border-bottom: 1px solid var(--line);
  }
  header h1 { margin: 0; font-size: 18px; font-weight: 650; }
  header .search {
    margin-left: auto; width: min(340px, 40vw); padding: 8px 12px; border-radius: 10px;
    border: 1px solid var(--line); background: var(--panel); color: var(--text); font: inherit;
  }
  ul.messages { list-style: none; margin: 0; padding: 6px 10px; overflow: auto; }
  ul.messages li {
    display: grid; grid-template-columns: 10px 180px 1fr auto; gap: 12px; align-items: baseline;
    padding: 11px 12px; border-radius: 10px; cursor: default;
  }
  ul.messages li:hover { background: var(--panel); }
  ul.messages li .dot { width: 8px; height: 8px; border-radius: 50%; background: transparent; align-self: center; }
  ul.messages li.unread .dot { background: var(--accent-2); }
  ul.messages li.unread .from, ul.messages li.unread .subject { font-weight: 650; color: #fff; }
  ul.messages li .from { color: var(--text); overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
  ul.messages li .line { color: var(--muted); overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
  ul.messages li .subject { color: var(--text); }
  ul.messages li .when { color: var(--muted); font-size: 12px; }
  ul.messages li.flagged .when::before { content: "\\2691  "; color: var(--warn); }
  ul.messages li { cursor: pointer; }
  ul.messages li.open { background: var(--panel-2); }
  .reader { border-top: 1px solid var(--line); height: 42vh; display: grid; }
  .reader[hidden] { display: none; }
  .reader iframe { border: 0; width: 100%; height: 100%; background: var(--panel); }
  footer {
    border-top: 1px solid var(--line); padding: 8px 22px; color: var(--muted); font-size: 12px;
    display: flex; gap: 16px; flex-wrap: wrap;
  }
  footer code { color: var(--accent-2); }
</style>
</head>
<body>
<div class="notice" role="note">
  <strong>Sample engine.</strong> This is a stand-in server for development and tests of Quorvane Desktop,
  not the real Quorvane engine. The messages below are made up.
</div>
<div class="app">
  <aside>
    <div class="brand"><div class="logo" aria-hidden="true"></div>Quorvane</div>
    <button class="compose" id="compose" type="button">&#9998;&nbsp; Compose</button>
    <nav aria-label="Folders">
      <a class="active" href="#inbox">Inbox <span class="count" id="inbox-count"></span></a>
      <a href="#critical">Critical <span class="count" id="critical-count"></span></a>
      <a href="#sent">Sent</a>
      <a href="#drafts">Drafts</a>
      <a href="#archive">Archive</a>
    </nav>
    <div class="side-foot">
      <span>Reported unread: <strong id="reported-unread">none yet</strong></span>
      <button type="button" id="badge">Update badge</button>
      <button type="button" class="report" data-unread="0" data-action="0">Report 0 unread</button>
      <button type="button" class="report" data-unread="5" data-action="0">Report 5 unread</button>
      <button type="button" class="report" data-unread="0" data-action="2">Report 0 unread, 2 need action</button>
      <a id="download" href="/download/report.pdf" download="report.pdf">Download report.pdf</a>
      <span id="bridge-state">Bridge: checking&hellip;</span>
    </div>
  </aside>
  <main>
    <header>
      <h1 id="view-title">Inbox</h1>
      <input class="search" type="search" placeholder="Search mail" aria-label="Search mail">
    </header>
    <ul class="messages" id="messages"></ul>
    <!-- Mail content is shown in a sandbox without allow-same-origin: it gets an origin of its own, so
         nothing in it can reach this page, its window.quorvane bridge or its script, and it runs no
         script at all. Its links open in the desktop's browser (allow-popups with target _blank). -->
    <section class="reader" id="reader" hidden>
      <iframe id="reader-frame" title="Message" sandbox="allow-popups" referrerpolicy="no-referrer"></iframe>
    </section>
    <footer>
      <span>Last window event: <code id="last-event">none</code></span>
      <span>Last badge: <code id="last-badge">none</code></span>
    </footer>
  </main>
</div>
<script type="module">
// Every call to the shell goes through the page API's module, as an engine's page makes it.
import { commands } from '/quorvane-page-api.js';
(function () {
  var AUTO_DOWNLOAD = ${autoDownload ? 'true' : 'false'};
  var SOAK = ${soakMode ? 'true' : 'false'};
  var messages = [
    { from: 'Mira Okafor', subject: 'Quarterly numbers', line: 'The draft is attached, two tables still missing.', when: '09:41', unread: true, flagged: true,
      body: '<p>Hi,</p><p>The draft is attached, two tables still missing. The <a href="https://example.com/q3">shared sheet</a> has the rest.</p><p>Mira</p>' },
    { from: 'Build server', subject: 'Nightly build passed', line: 'All 1,284 checks green on main.', when: '08:02', unread: true, flagged: false },
    { from: 'Jonas Lindqvist', subject: 'Lunch on Thursday?', line: 'The new place by the river opens this week.', when: 'Yesterday', unread: true, flagged: false },
    { from: 'Security team', subject: 'Action required: rotate your keys', line: 'Please rotate the deploy keys before Friday.', when: 'Yesterday', unread: false, flagged: true },
    { from: 'Ana Sousa', subject: 'Re: venue for the offsite', line: 'Booked. Details in the shared folder.', when: 'Mon', unread: false, flagged: false },
    { from: 'Newsletter', subject: 'Five tips for a calmer inbox', line: 'Tip one: archive without mercy.', when: 'Sun', unread: false, flagged: false }
  ];

  // A message's HTML as the reading pane's document: no script, nothing loaded from the network (which
  // would tell the sender that it was read), links opened outside.
  function mailDocument(m) {
    var text = document.createElement('div');
    text.textContent = m.line;
    return '<!doctype html><html><head><meta charset="utf-8">' +
      '<meta http-equiv="Content-Security-Policy" content="default-src \\'none\\'; img-src data:; style-src \\'unsafe-inline\\'">' +
      '<base target="_blank"><style>body { margin: 18px 22px; color: #e6e9f2; background: #0d111b; ' +
      'font: 14px/1.5 system-ui, sans-serif; } a { color: #43c6ff; }</style></head><body>' +
      (m.body || '<p>' + text.innerHTML + '</p>') + '</body></html>';
  }
  function openMessage(m, li) {
    Array.prototype.forEach.call(list.children, function (other) { other.classList.remove('open'); });
    li.classList.add('open');
    document.getElementById('reader-frame').srcdoc = mailDocument(m);
    document.getElementById('reader').hidden = false;
  }

  var list = document.getElementById('messages');
  messages.forEach(function (m) {
    var li = document.createElement('li');
    li.addEventListener('click', function () { openMessage(m, li); });
    if (m.unread) li.classList.add('unread');
    if (m.flagged) li.classList.add('flagged');
    var dot = document.createElement('span'); dot.className = 'dot';
    var from = document.createElement('span'); from.className = 'from'; from.textContent = m.from;
    var line = document.createElement('span'); line.className = 'line';
    var subject = document.createElement('span'); subject.className = 'subject'; subject.textContent = m.subject;
    line.appendChild(subject); line.appendChild(document.createTextNode(' \\u2014 ' + m.line));
    var when = document.createElement('span'); when.className = 'when'; when.textContent = m.when;
    li.append(dot, from, line, when);
    list.appendChild(li);
  });

  var unread = messages.filter(function (m) { return m.unread; }).length;
  var actionRequired = messages.filter(function (m) { return m.flagged; }).length;
  document.getElementById('inbox-count').textContent = String(unread);
  document.getElementById('critical-count').textContent = String(actionRequired);

  // Everything the page observes goes to the server's events file, one JSON line each.
  function report(name, detail) {
    return fetch('/api/events', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: name, detail: detail === undefined ? null : detail })
    }).catch(function () { /* the server went away; nothing to do */ });
  }

  function bridge() {
    return window.quorvane && typeof window.quorvane.invoke === 'function' ? window.quorvane : null;
  }
  document.getElementById('bridge-state').textContent = bridge() ? 'Bridge: present' : 'Bridge: absent';

  // Reports counts to the shell's tray tooltip; the page's own counts unless others are given.
  function setBadge(counts) {
    var args = counts || { unread: unread, actionRequired: actionRequired };
    var b = bridge();
    if (!b) {
      document.getElementById('last-badge').textContent = 'no bridge';
      return report('set_badge:unavailable', args);
    }
    return commands.setBadge(args).then(function (result) {
      document.getElementById('last-badge').textContent = args.unread + ' unread, ' + args.actionRequired + ' action';
      document.getElementById('reported-unread').textContent = String(args.unread);
      return report('set_badge:resolved', { args: args, result: result === undefined ? null : result });
    }, function (error) {
      var message = error && error.message ? error.message : String(error);
      document.getElementById('last-badge').textContent = 'rejected: ' + message;
      return report('set_badge:rejected', { args: args, error: message });
    });
  }

  ['quorvane:view', 'quorvane:compose', 'quorvane:sync', 'quorvane:downloaded'].forEach(function (name) {
    window.addEventListener(name, function (event) {
      var detail = event.detail === undefined ? null : event.detail;
      document.getElementById('last-event').textContent = name + (detail === null ? '' : ' ' + JSON.stringify(detail));
      if (name === 'quorvane:view' && detail && typeof detail === 'object' && detail.view) {
        document.getElementById('view-title').textContent = String(detail.view);
      }
      report(name, detail);
    });
  });

  document.getElementById('badge').addEventListener('click', function () { setBadge(); });
  Array.prototype.forEach.call(document.querySelectorAll('button.report'), function (button) {
    button.addEventListener('click', function () {
      setBadge({ unread: Number(button.dataset.unread), actionRequired: Number(button.dataset.action) });
    });
  });
  // The page's own button is reported under its own name, so it is never mistaken for the shell's
  // quorvane:compose event.
  document.getElementById('compose').addEventListener('click', function () {
    document.getElementById('view-title').textContent = 'New message';
    report('page:compose-clicked', null);
  });

  report('page:loaded', { bridge: !!bridge() }).then(function () { return setBadge(); });
  if (AUTO_DOWNLOAD) document.getElementById('download').click();

  // The soak: each load asks the server what comes next. It starts a few seconds after the page
  // becomes visible, so that the frame of the window's showing is painted first.
  function soakStep() {
    return fetch('/api/soak/next').then(function (response) { return response.json(); }).then(function (next) {
      if (next.action === 'navigate') location.assign('/?soak=' + next.left);
      else if (next.action === 'reload') location.reload();
      else sessionStorage.removeItem('soak');
    }).catch(function () { sessionStorage.removeItem('soak'); });
  }
  if (SOAK) {
    if (sessionStorage.getItem('soak')) soakStep();
    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState !== 'visible' || sessionStorage.getItem('soak')) return;
      setTimeout(function () {
        fetch('/api/soak/next').then(function (response) { return response.json(); }).then(function (next) {
          if (next.action === 'none') return;
          sessionStorage.setItem('soak', '1');
          if (next.action === 'navigate') location.assign('/?soak=' + next.left);
          else if (next.action === 'reload') location.reload();
          else sessionStorage.removeItem('soak');
        }).catch(function () {});
      }, 3000);
    });
  }
})();
</script>
</body>
</html>
`;
