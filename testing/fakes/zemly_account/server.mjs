// The fake of the hosted account service on 127.0.0.1, over TLS with a test certificate, for the
// native tests (and later the web UI's). One process per test:
//
//   node server.mjs --cert server.pem --key server.key [--script '{"connect":"decline"}']
//
// It prints {"port":N} as its first line, then one JSON line per request it served:
// {"method","path","query":[[name,value],...],"headers":{...},"form":[[name,value],...]}.
// It ends when its standard input closes. Each part of the service is a module of routes:
// pairing.mjs (the computer's pairing). A route answers true when it handled the request.

import { createServer } from 'node:https';
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { pairingRoutes } from './pairing.mjs';

const { values } = parseArgs({
  options: { cert: { type: 'string' }, key: { type: 'string' }, script: { type: 'string', default: '{}' } },
});
const script = JSON.parse(values.script);
const routes = [pairingRoutes(script)];

function pairsOf(text) {
  return [...new URLSearchParams(text)];
}

async function bodyOf(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  return Buffer.concat(chunks).toString('utf8');
}

const server = createServer({ cert: readFileSync(values.cert), key: readFileSync(values.key) }, async (request, response) => {
  const url = new URL(request.url, 'https://fake.invalid');
  const body = await bodyOf(request);
  const seen = {
    method: request.method,
    path: url.pathname,
    query: pairsOf(url.search),
    headers: request.headers,
    form: request.headers['content-type'] === 'application/x-www-form-urlencoded' ? pairsOf(body) : [],
  };
  process.stdout.write(JSON.stringify(seen) + '\n');
  for (const route of routes) {
    if (await route(seen, response)) return;
  }
  response.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
