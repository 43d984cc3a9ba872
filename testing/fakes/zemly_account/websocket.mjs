// A small server side of the WebSocket protocol, enough for the audio-in socket: the opening
// handshake with a chosen subprotocol, text and binary messages, close codes, pings, and dropping
// the TCP connection without a close. Written here so the fake can misbehave on purpose.

import { createHash } from 'node:crypto';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

export function offeredProtocols(request) {
  return String(request.headers['sec-websocket-protocol'] ?? '')
    .split(',')
    .map((p) => p.trim())
    .filter(Boolean);
}

// Completes the handshake on an 'upgrade' request; answers a connection with
// onText(text), onBinary(buffer), onClose(code, reason), and send/close/drop.
export function accept(request, socket, protocol) {
  const accepted = createHash('sha1').update(String(request.headers['sec-websocket-key']) + GUID).digest('base64');
  const head = ['HTTP/1.1 101 Switching Protocols', 'Upgrade: websocket', 'Connection: Upgrade', `Sec-WebSocket-Accept: ${accepted}`];
  if (protocol) head.push(`Sec-WebSocket-Protocol: ${protocol}`);
  socket.write(head.join('\r\n') + '\r\n\r\n');
  socket.setNoDelay(true);

  const connection = {
    onText: () => {},
    onBinary: () => {},
    onClose: () => {},
    closed: false,
    send(text) {
      if (!this.closed) socket.write(frame(0x1, Buffer.from(text, 'utf8')));
    },
    close(code, reason = '') {
      if (this.closed) return;
      const payload = Buffer.alloc(2 + Buffer.byteLength(reason));
      payload.writeUInt16BE(code, 0);
      payload.write(reason, 2);
      socket.write(frame(0x8, payload));
      socket.end();
      this.finish(code, reason);
    },
    drop() {
      socket.destroy();
      this.finish(1006, '');
    },
    finish(code, reason) {
      if (this.closed) return;
      this.closed = true;
      this.onClose(code, reason);
    },
  };

  let pending = Buffer.alloc(0);
  let fragments = [];
  let fragmentType = 0;
  socket.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (let parsed = parse(pending); parsed; parsed = parse(pending)) {
      pending = pending.subarray(parsed.length);
      const { fin, opcode, payload } = parsed;
      if (opcode === 0x8) {
        const code = payload.length >= 2 ? payload.readUInt16BE(0) : 1005;
        if (!connection.closed) {
          socket.end(frame(0x8, payload.subarray(0, 2)));
          connection.finish(code, payload.subarray(2).toString('utf8'));
        }
        return;
      }
      if (opcode === 0x9) socket.write(frame(0xa, payload));
      if (opcode === 0x1 || opcode === 0x2 || opcode === 0x0) {
        if (opcode !== 0x0) fragmentType = opcode;
        fragments.push(payload);
        if (!fin) continue;
        const message = Buffer.concat(fragments);
        fragments = [];
        if (fragmentType === 0x1) connection.onText(message.toString('utf8'));
        else connection.onBinary(message);
      }
    }
  });
  socket.on('close', () => connection.finish(1006, ''));
  socket.on('error', () => connection.finish(1006, ''));
  return connection;
}

function frame(opcode, payload) {
  const size = payload.length;
  const head = size < 126 ? Buffer.from([0x80 | opcode, size]) : size < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  if (size >= 126) {
    head[0] = 0x80 | opcode;
    if (size < 65536) {
      head[1] = 126;
      head.writeUInt16BE(size, 2);
    } else {
      head[1] = 127;
      head.writeBigUInt64BE(BigInt(size), 2);
    }
  }
  return Buffer.concat([head, payload]);
}

// One client frame (always masked) from the front of `data`, or null when it is not all there.
function parse(data) {
  if (data.length < 2) return null;
  let size = data[1] & 0x7f;
  let offset = 2;
  if (size === 126) {
    if (data.length < 4) return null;
    size = data.readUInt16BE(2);
    offset = 4;
  } else if (size === 127) {
    if (data.length < 10) return null;
    size = Number(data.readBigUInt64BE(2));
    offset = 10;
  }
  const masked = (data[1] & 0x80) !== 0;
  const mask = masked ? data.subarray(offset, offset + 4) : null;
  if (masked) offset += 4;
  if (data.length < offset + size) return null;
  const payload = Buffer.from(data.subarray(offset, offset + size));
  if (mask) for (let i = 0; i < payload.length; i += 1) payload[i] ^= mask[i & 3];
  return { fin: (data[0] & 0x80) !== 0, opcode: data[0] & 0x0f, payload, length: offset + size };
}
