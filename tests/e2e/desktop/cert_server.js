// An HTTPS server for the certificate tests: one page whose script tells the server that it loaded and
// what became of a trust_certificate call of its own; every request is logged to stdout.
//   node cert_server.js HOST PORT KEY CERT
'use strict';
const fs = require('fs');
const https = require('https');

const [host, port, keyFile, certFile] = process.argv.slice(2);
const page = `<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title></head><body>
<p>server page</p><script>
fetch('/loaded');
const bridge = window.quorvane;
if (bridge) bridge.invoke('trust_certificate', {host: location.hostname, fingerprint: 'AA'})
  .then(() => fetch('/trust-allowed'), (e) => fetch('/trust-refused?' + encodeURIComponent(String(e))));
</script></body></html>`;
const server = https.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, (req, res) => {
  console.log(`${req.method} ${req.url}`);
  if (req.url === '/' || req.url === '/index.html') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(page);
    return;
  }
  res.writeHead(204);
  res.end();
});
server.listen(Number(port), host, () => console.log(`listening ${server.address().port}`));
