// The fake of the hosted account service on 127.0.0.1, for the native tests and the web UI's.
// One process per test:
//
//   node server.mjs --cert server.pem --key server.key [--script '{"connect":"decline"}']
//   node server.mjs --plain [--script '{...}']     plain HTTP and WebSocket on loopback
//
// It prints {"port":N} as its first line, then one JSON line per request it served:
// {"method","path","query":[[name,value],...],"headers":{...},"form":[[name,value],...],"json"}
// (`json`: a JSON body, parsed; a picture in it as {bytes,width,height}), and the audio sockets' records ({"kind":"ws",...}, events.mjs).
// Each line it reads on its standard input is a command for the running service (events.mjs);
// it ends when its standard input closes. Each part of the service is a module of routes:
// pairing.mjs (the computer's pairing) and events.mjs (meetings). A route answers true when it
// handled the request. The script (--script) sets the behaviour; its members are listed at the
// top of each module. The web UI's tests start it through ui/e2e/hostedService.ts.

import { createServer as createHttpsServer } from 'node:https';
import { createServer as createHttpServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';
import { pairingRoutes } from './pairing.mjs';
import { eventService, pictureOf } from './events.mjs';

const { values } = parseArgs({
  options: {
    cert: { type: 'string' },
    key: { type: 'string' },
    plain: { type: 'boolean', default: false },
    script: { type: 'string', default: '{}' },
  },
});
const script = JSON.parse(values.script);
const print = (record) => process.stdout.write(JSON.stringify(record) + '\n');
const events = eventService(script, print);
const routes = [pairingRoutes(script), events.routes];

function pairsOf(text) {
  return [...new URLSearchParams(text)];
}

async function bodyOf(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  return Buffer.concat(chunks).toString('utf8');
}

function jsonOf(request, body) {
  if (!String(request.headers['content-type'] ?? '').startsWith('application/json')) return undefined;
  try {
    return JSON.parse(body);
  } catch {
    return undefined;
  }
}

async function serve(request, response) {
  const url = new URL(request.url, 'https://fake.invalid');
  const body = await bodyOf(request);
  const seen = {
    method: request.method,
    path: url.pathname,
    query: pairsOf(url.search),
    headers: request.headers,
    form: request.headers['content-type'] === 'application/x-www-form-urlencoded' ? pairsOf(body) : [],
    json: jsonOf(request, body),
  };
  // A picture's Base64 is logged as its size, so tests read the log and not megabytes of text.
  print(typeof seen.json?.image === 'string' ? { ...seen, json: { ...seen.json, image: pictureOf(seen.json.image) } } : seen);
  for (const route of routes) {
    if (await route(seen, response, request)) return;
  }
  response.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
}

const server = values.plain
  ? createHttpServer(serve)
  : createHttpsServer({ cert: readFileSync(values.cert), key: readFileSync(values.key) }, serve);
server.on('upgrade', (request, socket) => events.upgrade(request, socket));

server.listen(0, '127.0.0.1', () => print({ port: server.address().port }));
createInterface({ input: process.stdin })
  .on('line', (line) => {
    try {
      events.command(JSON.parse(line));
    } catch (error) {
      print({ kind: 'error', message: String(error) });
    }
  })
  .on('close', () => process.exit(0));
