// The MP3 recorder's module worker: encodes the 20 ms frames that arrive on its PCM port and posts
// the encoded bytes every second, and the rest at the end, before "stopped". What it has not posted
// dies with the page when its web process ends (killed, crashed): a page that ends mid-meeting loses
// about a second of each recording, not five. The run ends on the node's
// {type: "end"} on the PCM port, behind every frame the node sent, or on "stop" from the page when
// the node cannot send it: messages on two ports keep no order between them, so a "stop" would
// overtake the frames still waiting on the port.
import { Mp3ChunkEncoder } from "./mp3Chunks";

export const CHUNK_INTERVAL_MS = 1_000;

interface WorkerScope {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  close(): void;
}

const scope = self as unknown as WorkerScope;
let encoder: Mp3ChunkEncoder | undefined;
let pcmPort: MessagePort | undefined;
let timer: ReturnType<typeof setInterval> | undefined;

function postChunk(bytes: Uint8Array | undefined): void {
  if (!bytes || bytes.length === 0) return;
  const buffer = bytes.buffer as ArrayBuffer;
  scope.postMessage({ type: "chunk", bytes: buffer }, [buffer]);
}

scope.onmessage = (event: MessageEvent) => {
  const data = event.data as { type?: unknown; pcmPort?: MessagePort } | null;
  if (typeof data !== "object" || data === null) return;
  if (data.type === "init" && data.pcmPort && !encoder) {
    encoder = new Mp3ChunkEncoder();
    pcmPort = data.pcmPort;
    pcmPort.onmessage = (frame: MessageEvent) => {
      if (frame.data instanceof ArrayBuffer) encoder?.encode(new Int16Array(frame.data));
      else if ((frame.data as { type?: unknown } | null)?.type === "end") end();
    };
    timer = setInterval(() => postChunk(encoder?.drain()), CHUNK_INTERVAL_MS);
  } else if (data.type === "stop") {
    end();
  }
};

function end(): void {
  clearInterval(timer);
  try {
    postChunk(encoder?.flush());
  } catch (error) {
    console.error("[recorder-worker] flush failed:", error);
  } finally {
    encoder = undefined;
    pcmPort?.close();
    scope.postMessage({ type: "stopped" });
    scope.close();
  }
}
