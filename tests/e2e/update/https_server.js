// A small HTTPS file server for the updater's tests: serves the files of a folder over TLS with the
// test CA's certificate, answers 404 for anything else, and logs one line per request to stdout.
//   node https_server.js FOLDER PORT KEY CERT
'use strict';
const fs = require('fs');
const https = require('https');
const path = require('path');

const [folder, port, keyFile, certFile] = process.argv.slice(2);
const server = https.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, (req, res) => {
  console.log(`${req.method} ${req.url}`);
  const name = decodeURIComponent(new URL(req.url, 'https://x').pathname).replace(/^\/+/, '');
  const file = path.join(folder, name);
  if (name.includes('..') || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found\n');
    return;
  }
  const body = fs.readFileSync(file);
  res.writeHead(200, { 'Content-Length': body.length });
  res.end(body);
});
server.listen(Number(port), '127.0.0.1', () => console.log(`listening ${server.address().port}`));
