'use strict';

// A small loopback web server for the end-to-end tests: it serves the pages a test writes into a
// folder, answers the shell's health probe, offers a download, and records every connection, request
// and page report as one JSON line in a log the test reads.
//
// Environment:
//   TS_HOSTS    comma-separated loopback addresses to listen on (e.g. "127.0.0.1,::1")
//   TS_PORT     the port, the same on every address
//   TS_ROOT     folder of pages: "/" serves index.html, "/name" serves name.html
//   TS_LOG      file the JSON lines are appended to
//   TS_HEALTH   "ok" (default): GET /api/health answers 200; "none": it answers 404
//
// Routes: /api/health; POST /report (a page's report); /probe.js (helpers for test pages);
// /download/<name> (an attachment); /broken-download/<name> (an attachment cut off midway);
// /status/<code> (that status, no body); /redirect?to=<address> (a 302 there);
// /<name>.js and /<folder>/<name>.js a script from TS_ROOT; anything else a page from TS_ROOT, answered after ?delay=<ms> when the address asks for it, and with
// a cookie that lasts a day when it asks for ?set-cookie=<name>=<value> (as a sign-in sets one).
//
// Log lines: {"kind":"listening","host":...}, {"kind":"connection","local":...},
// {"kind":"request","method":...,"path":...,"cookie":<the Cookie header, "" for none>},
// {"kind":"report","path":...,"report":<JSON body>}.

const fs = require('fs');
const http = require('http');
const path = require('path');

const hosts = (process.env.TS_HOSTS || '127.0.0.1').split(',').filter(Boolean);
const port = Number.parseInt(process.env.TS_PORT || '', 10);
const root = process.env.TS_ROOT || '.';
const logFile = process.env.TS_LOG;
const health = process.env.TS_HEALTH || 'ok';

if (!logFile || !Number.isInteger(port)) {
  console.error('test server: TS_LOG and TS_PORT are required');
  process.exit(2);
}

function log(entry) {
  fs.appendFileSync(logFile, JSON.stringify({ at: Date.now(), ...entry }) + '\n');
}

// What every test page loads first: report() sends a JSON object back here, call() runs one bridge
// command and settles with {ok, value} or {ok: false, error} instead of throwing.
const probeScript = `
window.report = function (name, data) {
  // keepalive: a report sent while the page is being navigated away still arrives.
  return fetch('/report', {
    method: 'POST',
    keepalive: true,
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: name, page: location.href, data: data === undefined ? null : data })
  }).catch(function () {});
};
window.call = function (command, args) {
  if (!window.quorvane || typeof window.quorvane.invoke !== 'function')
    return Promise.resolve({ ok: false, error: 'no bridge' });
  var pending;
  try { pending = Promise.resolve(window.quorvane.invoke(command, args)); }
  catch (e) { pending = Promise.reject(e); }
  return pending.then(function (value) { return { ok: true, value: value === undefined ? null : value }; },
                      function (e) { return { ok: false, error: e && e.message ? e.message : String(e) }; });
};
// Clicks a link to href carrying the given attributes ({target: '_top'}, {download: 'x.pdf'}).
window.clickLink = function (href, attributes) {
  const link = document.createElement('a');
  link.href = href;
  for (const [name, value] of Object.entries(attributes || {})) link.setAttribute(name, value);
  document.body.appendChild(link);
  link.click();
};
// Runs the calls one after the other and reports each as "call:<command>".
window.runCalls = async function (calls) {
  for (const c of calls) {
    const outcome = await window.call(c.command, c.args);
    await window.report('call:' + c.command, outcome);
  }
};
`;

// A small PDF-like file; its bytes are all the download test compares.
const downloadBody = Buffer.from('%PDF-1.4\n% quorvane e2e download\n%%EOF\n', 'latin1');

function send(res, status, type, body, extra = {}) {
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body),
                          'Cache-Control': 'no-store', ...extra });
  res.end(body);
}

function handler(req, res) {
  const url = new URL(req.url, 'http://test.invalid');
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    log({ kind: 'request', method: req.method, path: url.pathname + url.search, cookie: req.headers.cookie || '' });
    if (req.method === 'GET' && url.pathname === '/api/health') {
      if (health === 'ok') return send(res, 200, 'application/json', '{"status":"ok"}');
      return send(res, 404, 'text/plain', 'no health here\n');
    }
    if (req.method === 'POST' && url.pathname === '/report') {
      let report = null;
      try { report = JSON.parse(Buffer.concat(chunks).toString('utf8')); } catch { report = null; }
      log({ kind: 'report', report });
      return send(res, 204, 'text/plain', '');
    }
    if (req.method === 'GET' && url.pathname === '/probe.js')
      return send(res, 200, 'text/javascript', probeScript);
    if (req.method === 'GET' && url.pathname.startsWith('/broken-download/')) {
      // Promises more than it sends and hangs up: the download fails.
      const name = path.basename(url.pathname);
      res.writeHead(200, { 'Content-Type': 'application/pdf', 'Content-Length': downloadBody.length * 100,
                           'Content-Disposition': `attachment; filename="${name}"` });
      res.write(downloadBody);
      setTimeout(() => req.socket.destroy(), 200);
      return;
    }
    if (req.method === 'GET' && url.pathname.startsWith('/download/')) {
      const name = path.basename(url.pathname);
      return send(res, 200, 'application/pdf', downloadBody,
                  { 'Content-Disposition': `attachment; filename="${name}"` });
    }
    if (req.method === 'GET' && /^\/status\/[0-9]{3}$/.test(url.pathname)) {
      res.writeHead(Number(url.pathname.slice('/status/'.length)), { 'Cache-Control': 'no-store' });
      return res.end();
    }
    if (req.method === 'GET' && url.pathname === '/redirect')
      return send(res, 302, 'text/plain', '', { Location: url.searchParams.get('to') || '/' });
    // Scripts beside the pages, one folder deep at most (ES modules the pages import).
    if (req.method === 'GET' && /^\/([A-Za-z0-9_-]+\/)?[A-Za-z0-9_-]+\.js$/.test(url.pathname)) {
      const file = path.join(root, url.pathname.slice(1));
      if (fs.existsSync(file)) return send(res, 200, 'text/javascript; charset=utf-8', fs.readFileSync(file));
    }
    if (req.method === 'GET') {
      const name = url.pathname === '/' ? 'index' : url.pathname.replace(/^\/+|\/+$/g, '');
      if (/^[A-Za-z0-9_-]+$/.test(name)) {
        const file = path.join(root, name + '.html');
        if (fs.existsSync(file)) {
          const delay = Number.parseInt(url.searchParams.get('delay') || '0', 10) || 0;
          const cookie = url.searchParams.get('set-cookie');
          const extra = cookie ? { 'Set-Cookie': `${cookie}; Max-Age=86400; Path=/; HttpOnly; SameSite=Lax` } : {};
          setTimeout(() => send(res, 200, 'text/html; charset=utf-8', fs.readFileSync(file), extra), delay);
          return;
        }
      }
    }
    send(res, 404, 'text/plain', 'not found\n');
  });
}

for (const host of hosts) {
  const server = http.createServer(handler);
  server.keepAliveTimeout = 1000;
  server.on('connection', (socket) => log({ kind: 'connection', local: host }));
  server.on('error', (error) => {
    console.error(`test server: cannot listen on ${host}:${port}: ${error.message}`);
    process.exit(1);
  });
  server.listen({ host, port, ipv6Only: host.includes(':') }, () => log({ kind: 'listening', host }));
}

process.on('SIGTERM', () => process.exit(0));
