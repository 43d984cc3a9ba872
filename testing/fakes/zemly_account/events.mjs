// Live events of a hosted meeting: create, extend, end, saved and describe over HTTP with the
// account key as a Bearer token; the audio-in WebSocket, one per side; the caption stream as
// server-sent events.
//
// Script members (each answer list is used in order, its last entry repeated; none: the default):
//   key: the account key every request must carry (default "zemly_ak_fake-key-1")
//   origins: the page origins the caption stream allows (CORS), e.g. ["http://127.0.0.1:4100"]
//   create: answers [{status, body, retryAfter}] instead of a new event (e.g. [{status: 409}])
//   dualCapture: the create answer's dual_capture (default true); noAccess: leave `access` out
//   extend, saved, describe: answers [{status, body, retryAfter}]; defaults 200 {}, 200
//     {deleted: 3}, 200 {description, model}
//   sockets: {you: [conn...], them: [conn...]}: the n-th connection of a side follows the n-th
//     entry: {ready (default true), readyAfterMs, messages (sent after "ready"), endingAfterMs,
//     dropAfterMs (drop the TCP connection), closeAfterMs + closeCode, refuse (close code at once)}
//   onDelete: the caption messages sent when the event is ended (default stream_ended, a summary
//     and event_end)
//   keepAliveMs: how often an open caption stream gets a keep-alive comment (default 3000; 0: never)
//
// Commands (stdin lines, see server.mjs), on the latest event unless "event" names one:
//   {"do":"caption","message":{...},"skip":n}  the next caption, n sequence numbers left out
//   {"do":"dropStream"}                        end every open caption stream without a word
//   {"do":"refuseStreams","status":500}        answer new caption streams with that status
//                                              (null: serve them again)
//   {"do":"send","side":"you","message":{...}} a text message on a side's open socket
//   {"do":"close","side":"you","code":1000}    close a side's socket; {"do":"drop","side"} drops it
//   {"do":"report"}                            prints {"kind":"report","sockets":[...]}
//   {"do":"revokeKey"}                         the account key no longer counts: requests get 401,
//                                              new audio sockets 1008, new caption streams 403
//
// Socket records printed: {"kind":"ws","at":"open"|"closed",side,n,protocols,...}; a closed one
// carries its frame counts: frames (960-byte binary messages), badFrames (other sizes),
// beforeReady (frames while not ready), firstFrameAt, lastFrameAt, code.

import { randomBytes } from 'node:crypto';
import { accept, offeredProtocols } from './websocket.mjs';

const FRAME_BYTES = 960;
const DEFAULT_END = [
  { type: 'stream_ended' },
  { type: 'summary', lang: 'en', text: 'Fake summary of the meeting.' },
  { type: 'event_end' },
];

const answerList = (list) => {
  let next = 0;
  return () => (list && list.length > 0 ? list[Math.min(next++, list.length - 1)] : null);
};

function reply(response, answer, fallback) {
  const { status, body, retryAfter } = answer ?? fallback;
  const headers = { 'content-type': 'application/json' };
  if (retryAfter !== undefined) headers['retry-after'] = String(retryAfter);
  response.writeHead(status, headers).end(body === undefined ? '' : JSON.stringify(body));
}

// Size, width and height of a Base64 PNG or JPEG, for the request log of /describe.
export function pictureOf(base64) {
  const bytes = Buffer.from(base64, 'base64');
  return { bytes: bytes.length, ...pictureSize(bytes) };
}

function pictureSize(bytes) {
  if (bytes.length > 24 && bytes.readUInt32BE(0) === 0x89504e47) return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
  for (let at = 2; bytes[0] === 0xff && bytes[1] === 0xd8 && at + 9 < bytes.length; ) {
    const marker = bytes[at + 1];
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    }
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  return {};
}

export function eventService(script, print) {
  const key = script.key ?? 'zemly_ak_fake-key-1';
  let revoked = false;
  const events = new Map(); // id -> {id, access, seq, captions: [{id, data}], streams: Set, sockets: Map(side -> conn)}
  const connections = { you: 0, them: 0 };
  const sockets = []; // every audio connection's record, for the report
  let latest = null;
  let streamRefusal = null;
  const keepAliveMs = script.keepAliveMs ?? 3000;
  const answers = {
    create: answerList(script.create),
    extend: answerList(script.extend),
    saved: answerList(script.saved),
    describe: answerList(script.describe),
  };

  const event = (id) => events.get(id ?? latest);

  function pushCaption(target, message, skip = 0) {
    target.seq += 1 + skip;
    const caption = { id: target.seq, data: JSON.stringify(message) };
    target.captions.push(caption);
    for (const stream of target.streams) stream.write(`event: caption\nid: ${caption.id}\ndata: ${caption.data}\n\n`);
  }

  function corsHeaders(origin) {
    return origin && (script.origins ?? []).includes(origin) ? { 'access-control-allow-origin': origin, vary: 'Origin' } : {};
  }

  function openStream(seen, request, response, target) {
    const access = new Map(seen.query).get('access');
    const cors = corsHeaders(request.headers.origin);
    if (access !== target.access) {
      response.writeHead(403, { 'content-type': 'text/plain', ...cors }).end('wrong access');
      return;
    }
    const refusal = revoked ? 403 : streamRefusal;
    if (refusal !== null) {
      response.writeHead(refusal, { 'content-type': 'text/plain', ...cors }).end('refused');
      return;
    }
    response.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store', ...cors });
    response.write(': stream open\n\n');
    const after = Number(request.headers['last-event-id'] ?? 0);
    for (const caption of target.captions) {
      if (caption.id > after) response.write(`event: caption\nid: ${caption.id}\ndata: ${caption.data}\n\n`);
    }
    target.streams.add(response);
    const keepAlive = keepAliveMs > 0 ? setInterval(() => response.write(': keep-alive\n\n'), keepAliveMs) : undefined;
    response.on('close', () => {
      clearInterval(keepAlive);
      target.streams.delete(response);
    });
  }

  function endEvent(target) {
    if (target.ended) return;
    target.ended = true;
    for (const conn of target.sockets.values()) conn.close(1000, 'event ended');
    for (const message of script.onDelete ?? DEFAULT_END) pushCaption(target, message);
  }

  const routes = async (seen, response, request) => {
    if (seen.method === 'OPTIONS' && seen.path.startsWith('/api/events/')) {
      response
        .writeHead(204, {
          ...corsHeaders(request.headers.origin),
          'access-control-allow-methods': 'GET',
          'access-control-allow-headers': 'last-event-id, cache-control',
        })
        .end();
      return true;
    }
    const stream = seen.path.match(/^\/api\/events\/([^/]+)\/stream$/);
    if (seen.method === 'GET' && stream) {
      const target = events.get(decodeURIComponent(stream[1]));
      if (!target) response.writeHead(404, corsHeaders(request.headers.origin)).end();
      else openStream(seen, request, response, target);
      return true;
    }
    if (!seen.path.startsWith('/api/events')) return false;
    if (revoked || seen.headers.authorization !== `Bearer ${key}`) {
      reply(response, { status: 401, body: { error: 'customer token required' } });
      return true;
    }
    if (seen.method === 'POST' && seen.path === '/api/events') {
      const scripted = answers.create();
      if (scripted) {
        reply(response, scripted);
        return true;
      }
      const id = `evt_${events.size + 1}`;
      const access = randomBytes(9).toString('base64url');
      events.set(id, { id, access, seq: 0, captions: [], streams: new Set(), sockets: new Map(), ended: false });
      latest = id;
      const body = { id, dual_capture: script.dualCapture ?? true };
      if (!script.noAccess) body.access = access;
      reply(response, { status: 200, body });
      return true;
    }
    const route = seen.path.match(/^\/api\/events\/([^/]+)(\/extend|\/saved|\/describe)?$/);
    const target = route && events.get(decodeURIComponent(route[1]));
    if (!target) {
      reply(response, { status: 404, body: { error: 'no such event' } });
      return true;
    }
    const action = route[2] ?? '';
    if (seen.method === 'DELETE' && action === '') {
      endEvent(target);
      response.writeHead(204).end();
    } else if (seen.method === 'POST' && action === '/extend') {
      reply(response, answers.extend(), { status: 200, body: {} });
    } else if (seen.method === 'POST' && action === '/saved') {
      reply(response, answers.saved(), { status: 200, body: { deleted: 3 } });
    } else if (seen.method === 'POST' && action === '/describe') {
      const body = seen.json;
      if (typeof body?.image !== 'string' || !['image/png', 'image/jpeg'].includes(body.mime)) {
        reply(response, { status: 400, body: { error: 'invalid image' } });
        return true;
      }
      reply(response, answers.describe(), { status: 200, body: { description: 'A fake description of the picture.', model: 'fake-vision-1' } });
    } else {
      reply(response, { status: 405, body: { error: 'not allowed' } });
    }
    return true;
  };

  function upgrade(request, socket) {
    const url = new URL(request.url, 'http://fake.invalid');
    const match = url.pathname.match(/^\/api\/audio-in\/([^/]+)$/);
    const target = match && events.get(decodeURIComponent(match[1]));
    const protocols = offeredProtocols(request);
    if (!target || !protocols.includes('presenter')) {
      socket.end('HTTP/1.1 404 Not Found\r\n\r\n');
      return;
    }
    const side = url.searchParams.get('speaker') ?? 'you';
    const n = (connections[side] = (connections[side] ?? 0) + 1);
    const plan = script.sockets?.[side]?.[Math.min(n - 1, script.sockets[side].length - 1)] ?? {};
    const conn = accept(request, socket, 'presenter');
    const record = (conn.record = { side, n, event: target.id, protocols: protocols.map((p) => (p === `presenter.${key}` ? 'presenter.<key>' : p)), frames: 0, badFrames: 0, beforeReady: 0, firstFrameAt: null, lastFrameAt: null, ready: false, code: null });
    sockets.push(record);
    print({ kind: 'ws', at: 'open', side, n, event: target.id, protocols: record.protocols, query: url.search });
    const timers = [];
    const later = (ms, work) => timers.push(setTimeout(work, ms ?? 0));
    conn.onBinary = (data) => {
      if (data.length !== FRAME_BYTES) record.badFrames += 1;
      else record.frames += 1;
      if (!record.ready) record.beforeReady += 1;
      record.firstFrameAt ??= Date.now();
      record.lastFrameAt = Date.now();
    };
    conn.onClose = (code) => {
      timers.forEach(clearTimeout);
      record.code = code;
      if (target.sockets.get(side) === conn) target.sockets.delete(side);
      print({ kind: 'ws', at: 'closed', ...record });
    };
    const previous = target.sockets.get(side);
    target.sockets.set(side, conn);
    if (previous && !previous.closed) previous.close(1000, 'replaced');
    if (revoked || !protocols.includes(`presenter.${key}`)) return conn.close(1008, 'invalid customer token');
    if (target.ended) return conn.close(1008, 'event ended');
    if (plan.refuse) return conn.close(plan.refuse, 'refused');
    if (plan.ready !== false) {
      later(plan.readyAfterMs, () => {
        record.ready = true;
        conn.send(JSON.stringify({ type: 'session', state: 'ready' }));
        for (const message of plan.messages ?? []) conn.send(JSON.stringify(message));
      });
    }
    if (plan.endingAfterMs !== undefined) {
      later(plan.endingAfterMs, () => {
        record.ready = false;
        conn.send(JSON.stringify({ type: 'session', state: 'ending' }));
      });
    }
    if (plan.dropAfterMs !== undefined) later(plan.dropAfterMs, () => conn.drop());
    if (plan.closeAfterMs !== undefined) later(plan.closeAfterMs, () => conn.close(plan.closeCode ?? 1000, 'scripted'));
  }

  function command(order) {
    const target = event(order.event);
    if (order.do === 'report') {
      print({ kind: 'report', sockets });
      return;
    }
    if (order.do === 'refuseStreams') {
      streamRefusal = order.status ?? null;
      return;
    }
    if (order.do === 'revokeKey') {
      revoked = true;
      return;
    }
    if (!target) {
      print({ kind: 'error', message: `no event for ${JSON.stringify(order)}` });
      return;
    }
    const conn = order.side && target.sockets.get(order.side);
    if (order.do === 'caption') pushCaption(target, order.message, order.skip ?? 0);
    else if (order.do === 'dropStream') for (const stream of target.streams) stream.destroy();
    else if (order.do === 'send' && conn) {
      if (order.message?.type === 'session') conn.record.ready = order.message.state === 'ready';
      conn.send(JSON.stringify(order.message));
    } else if (order.do === 'close' && conn) conn.close(order.code ?? 1000, order.reason ?? 'closed by the service');
    else if (order.do === 'drop' && conn) conn.drop();
    else print({ kind: 'error', message: `cannot do ${JSON.stringify(order)}` });
  }

  return { routes, upgrade, command };
}
