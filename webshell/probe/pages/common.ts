// What the probe's pages share: test payloads and waiting for events.
import { emitTo, listen } from "../../js/index.js";

/** A long text whose every character depends on its index, with two- and three-byte characters. */
export function bigText(length: number): string {
  const alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 é日\"\\/\n";
  const block = Array.from({ length: 4096 }, (_, i) => alphabet[(i * 7) % alphabet.length]).join("");
  return block.repeat(Math.ceil(length / block.length)).slice(0, length);
}

/**
 * Event payloads of every size, as JSON text: small ones and two large enough to travel apart, one
 * of them not even UTF-8 (carried byte for byte all the same).
 */
export function mixedPayloads(): Uint8Array[] {
  const text = (value: unknown) => new TextEncoder().encode(JSON.stringify(value));
  const notUtf8 = new Uint8Array(1536 * 1024).fill(0xff);
  notUtf8[0] = notUtf8[notUtf8.length - 1] = 0x22;
  return [text({ n: 1 }), text({ n: 2, text: bigText(2 * 1024 * 1024) }), text({ n: 3 }), notUtf8, text({ n: 5 })];
}

/** 32-bit FNV-1a, as the probe computes it. */
export function fnv1a(bytes: Uint8Array): number {
  let hash = 2166136261;
  for (const byte of bytes) {
    hash = Math.imul(hash ^ byte, 16777619) >>> 0;
  }
  return hash;
}

/** Resolves with the payload of the next event of that name that passes the test. */
export async function nextEvent<T>(event: string, timeoutMs: number, accept: (payload: T) => boolean = () => true): Promise<T> {
  let stop: () => void = () => {};
  try {
    return await new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${event} within ${timeoutMs} ms`)), timeoutMs);
      void listen<T>(event, ({ payload }) => {
        if (accept(payload)) {
          clearTimeout(timer);
          resolve(payload);
        }
      }).then((unlisten) => (stop = unlisten));
    });
  } finally {
    stop();
  }
}

export function now(): number {
  return performance.timeOrigin + performance.now();
}

/** Waits until the panel page runs, asking it to announce itself in case it did before we listened. */
export async function panelReady<T>(): Promise<T> {
  const ready = nextEvent<T>("probe:panel-ready", 30000);
  await emitTo("panel", "probe:hello", null);
  return ready;
}
