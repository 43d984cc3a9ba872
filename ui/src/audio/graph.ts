// The meeting's Web Audio graph: the microphone and the computer's sound, cut into 20 ms PCM frames
// by "pcm-processor" nodes for transcription, the recorder and the level meters. Nothing is played.
import type { Platform } from "../platform/platform";
import { joinBytes } from "./bytes";
import { watchAudioContext, watchMicTrack, type MuteUpdater, type TraceFn } from "./mute";
import { PARCEL_BYTES, Parceller } from "./parceller";
import { endRecorderOnNode, RECORDER_END_LIMIT_MS } from "./recorder";
import type { FramerOptions } from "./pcmFramer";
import { SOURCE_RATE } from "./systemPlayer";
import pcmWorkletUrl from "./pcm-worklet.ts?worker&url";
import systemPlayerWorkletUrl from "./system-player-worklet.ts?worker&url";

export type Leg = "you" | "them";

export interface AudioSource {
  kind: "meeting";
  deviceId: string;
  includeMic: boolean;
}

export const SYSTEM_GAIN = 24;
/**
 * The recorder's frames joined into one message: 500 ms. Every message between the page's threads
 * goes through the web process's main thread, whatever its ends; the recorder writes every 5 s and
 * has the node hand over what it holds at the end, so it can wait for half a second of sound.
 */
export const RECORDER_FRAMES_PER_POST = 25;
/**
 * At Stop, the longest the bridge takes to stop the helper and hand over the last of its sound (the
 * helper is given 1.5 s to end), and a little more for a busy machine.
 */
export const SYSTEM_END_LIMIT_MS = 3_000;
/** How long the player is given to play out beyond what it says it holds, or in all when it does not say. */
export const SYSTEM_DRAIN_LIMIT_MS = 2_500;

type Release = () => void;

const step = (trace: TraceFn, name: string, at: "enter" | "ok") => trace("startup_step", { step: name, at });

function ignoreFailure(release: Release): void {
  try {
    release();
  } catch {
    // releasing is best effort
  }
}

export function loadPcmWorklet(context: BaseAudioContext): Promise<void> {
  return context.audioWorklet.addModule(pcmWorkletUrl);
}

/** A "pcm-processor" node; one with several inputs posts their frames together (see JoinedFramer). */
export function pcmNode(context: BaseAudioContext, targetRate: number, posts: Omit<FramerOptions, "targetRate"> = {}, inputs = 1): AudioWorkletNode {
  return new AudioWorkletNode(context, "pcm-processor", { numberOfInputs: inputs, numberOfOutputs: 0, processorOptions: { targetRate, ...posts } satisfies FramerOptions });
}

export interface SystemSound {
  /**
   * Stops the computer's sound, passes on all the helper delivered until then, and settles once the
   * player has played it (or after the limits).
   */
  drain(): Promise<void>;
  release: Release;
}

/** The computer's sound: channel → "system-player" → gain → compressor → sink. */
export async function connectSystemSound(context: BaseAudioContext, platform: Platform, sink: AudioNode, trace: TraceFn): Promise<SystemSound> {
  step(trace, "system_worklet", "enter");
  await context.audioWorklet.addModule(systemPlayerWorkletUrl);
  step(trace, "system_worklet", "ok");
  const player = new AudioWorkletNode(context, "system-player", { numberOfInputs: 0, outputChannelCount: [1] });
  const gain = new GainNode(context, { gain: SYSTEM_GAIN });
  const compressor = new DynamicsCompressorNode(context, { threshold: -6, knee: 0, ratio: 20, attack: 0.003, release: 0.1 });
  player.connect(gain).connect(compressor).connect(sink);
  const seconds = (samples: number) => Math.round((samples / SOURCE_RATE) * 100) / 100;
  // What the player says: sound it had to drop, and at the end what it holds and what it played.
  let onHolding: (samples: number) => void = () => undefined;
  let onDrained: () => void = () => undefined;
  player.port.onmessage = (event) => {
    const data = event.data as { type?: unknown; samples?: unknown; received?: unknown; lost?: unknown } | null;
    if (data?.type === "lost" && typeof data.samples === "number") trace("system_sound", { at: "lost", seconds: seconds(data.samples) });
    else if (data?.type === "holding" && typeof data.samples === "number") onHolding(data.samples);
    else if (data?.type === "drained") {
      if (typeof data.received === "number" && typeof data.lost === "number") trace("system_sound", { at: "drained", seconds: seconds(data.received), lostSeconds: seconds(data.lost) });
      onDrained();
    }
  };
  // The shell hands over the pieces of one delivery one after another; they go to the player
  // joined, as one message: each message between threads costs the web process far more than the
  // copy (the helper reads about a hundred pieces a second).
  let pending: Uint8Array[] = [];
  const handOver = () => {
    if (pending.length === 0) return;
    const joined = joinBytes(pending);
    pending = [];
    player.port.postMessage(joined.buffer, [joined.buffer]);
  };
  // The bridge ends the sound with an empty piece, once the helper has stopped (at Stop, or by itself)
  // and all it wrote is sent.
  let endSound: () => void = () => undefined;
  const soundEnded = new Promise<true>((end) => (endSound = () => end(true)));
  const channel = platform.channel((data) => {
    if (data.byteLength === 0) return endSound();
    if (pending.length === 0) queueMicrotask(handOver);
    pending.push(data);
  });
  const releaseNodes = () => {
    channel.close();
    player.port.onmessage = null;
    for (const node of [player, gain, compressor]) ignoreFailure(() => node.disconnect());
  };
  try {
    step(trace, "tap_invoke", "enter");
    await platform.invoke("meeting_system_connect", { channel: channel.id });
    step(trace, "tap_invoke", "ok");
  } catch (error) {
    releaseNodes();
    throw error;
  }
  // Everything the helper delivered before the stop goes to the player, which then plays out all it
  // holds: it may hold more than the limit when the page was held up on a busy machine.
  const drain = async () => {
    platform.invoke("meeting_system_disconnect").catch(() => undefined);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<false>((give) => (timer = setTimeout(() => give(false), SYSTEM_END_LIMIT_MS)));
    const came = await Promise.race([soundEnded, late]);
    clearTimeout(timer);
    if (!came) trace("system_sound", { at: "end", came: false });
    channel.close();
    handOver();
    await new Promise<void>((drained) => {
      let timer = setTimeout(drained, SYSTEM_DRAIN_LIMIT_MS);
      onHolding = (samples) => {
        clearTimeout(timer);
        // Not played out in time (the context stalled): what it held goes unrecorded, at most.
        const cut = () => {
          trace("system_sound", { at: "cut", seconds: seconds(samples) });
          drained();
        };
        timer = setTimeout(cut, (samples / SOURCE_RATE) * 1000 + SYSTEM_DRAIN_LIMIT_MS);
      };
      onDrained = () => {
        clearTimeout(timer);
        drained();
      };
      player.port.postMessage({ type: "drain" });
    });
  };
  return {
    drain,
    release: () => {
      platform.invoke("meeting_system_disconnect").catch(() => undefined);
      releaseNodes();
    },
  };
}

/** The chosen microphone into `sink`. Resolves with its release. */
export async function connectMicrophone(
  context: BaseAudioContext,
  deviceId: string,
  sink: AudioNode,
  trace: TraceFn,
  startMuteWatch: (stream: MediaStream) => Release,
): Promise<Release> {
  step(trace, "getusermedia", "enter");
  const stream = await navigator.mediaDevices.getUserMedia({ audio: deviceId ? { deviceId: { exact: deviceId } } : true });
  step(trace, "getusermedia", "ok");
  const source = new MediaStreamAudioSourceNode(context as AudioContext, { mediaStream: stream });
  source.connect(sink);
  const stopWatch = startMuteWatch(stream);
  return () => {
    ignoreFailure(stopWatch);
    stream.getTracks().forEach((track) => track.stop());
    ignoreFailure(() => source.disconnect());
  };
}

export interface DirectAudioOptions {
  deviceId: string;
  includeMic: boolean;
  dual: boolean;
  onParcel: (leg: Leg, parcel: Uint8Array) => void;
  trace: TraceFn;
  onMicMute: MuteUpdater;
}

export interface DirectAudio {
  /** The "you" leg's 24 kHz node (recorder, meter). */
  node: AudioWorkletNode;
  themNode: AudioWorkletNode | null;
  /**
   * Plays into the graph what the computer's sound delivered so far, then has the recorder's nodes
   * end their runs with all they hold; call before `stop`.
   */
  drainSystem: () => Promise<void>;
  stop: () => void;
}

/** The graph of a meeting transcribed by the native live transcription. */
export async function openDirectAudio(options: DirectAudioOptions, platform: Platform): Promise<DirectAudio> {
  const { deviceId, includeMic, dual, onParcel, trace, onMicMute } = options;
  const context = new AudioContext();
  const releases: Release[] = [];
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    releases.reverse().forEach(ignoreFailure);
    context.close().catch(() => undefined);
  };

  // Each leg's 24 kHz node feeds the recorder, and the meter while a level bar asks for it. The
  // recorder takes 500 ms at a time: every message between threads costs the web process more than
  // the frames it carries.
  const buildLeg = () => {
    const input = new GainNode(context);
    const node24 = pcmNode(context, 24_000, { frames: false, meter: false, framesPerPost: RECORDER_FRAMES_PER_POST });
    input.connect(node24);
    releases.push(() => {
      for (const node of [input, node24]) ignoreFailure(() => node.disconnect());
    });
    return { input, node24 };
  };

  // The transcription's 16 kHz node has one input per leg and posts a parcel's 100 ms of every leg
  // in one message, which the legs' parcellers share out.
  const transcribe = (legs: [Leg, GainNode][]) => {
    const node16 = pcmNode(context, 16_000, { meter: false, framesPerPost: PARCEL_BYTES / 640 }, legs.length);
    const parcellers = legs.map(([leg]) => new Parceller((parcel) => onParcel(leg, parcel)));
    const toParceller = new MessageChannel();
    toParceller.port2.onmessage = (event) => {
      const pieces: unknown[] = Array.isArray(event.data) ? event.data : [event.data];
      pieces.forEach((piece, k) => piece instanceof ArrayBuffer && parcellers[k]?.push(piece));
    };
    node16.port.postMessage({ type: "attach-pcm-port", pcmPort: toParceller.port1 }, [toParceller.port1]);
    // Anything on its own port is nobody's, but a port never started keeps every message it is
    // sent: read and drop it.
    node16.port.onmessage = () => undefined;
    legs.forEach(([, input], k) => input.connect(node16, 0, k));
    releases.push(() => {
      ignoreFailure(() => node16.disconnect());
      toParceller.port2.close();
      node16.port.close();
    });
  };

  try {
    releases.push(watchAudioContext(context, trace));
    await loadPcmWorklet(context);
    const you = buildLeg();
    const them = dual ? buildLeg() : null;
    transcribe(them ? [["you", you.input], ["them", them.input]] : [["you", you.input]]);
    if (includeMic) {
      releases.push(await connectMicrophone(context, deviceId, you.input, trace, (stream) => watchMicTrack(stream, trace, onMicMute)));
    }
    const system = await connectSystemSound(context, platform, (them ?? you).input, trace);
    releases.push(system.release);
    const drainSystem = async () => {
      await system.drain();
      await endRecorders([you.node24, them?.node24]);
    };
    return { node: you.node24, themNode: them?.node24 ?? null, drainSystem, stop };
  } catch (error) {
    stop();
    throw error;
  }
}

/** Has each recorder node end its run with all it holds, while its graph still runs. */
async function endRecorders(nodes: (AudioWorkletNode | null | undefined)[]): Promise<void> {
  await Promise.all(nodes.flatMap((node) => (node ? [endRecorderOnNode(node, RECORDER_END_LIMIT_MS)] : [])));
}

/**
 * The microphone and system-sound parts of a relayed meeting's graph, built into the caller's
 * context and nodes. On failure, what was built is released before the error goes on.
 */
export async function openRelayAudio(
  context: BaseAudioContext,
  youNode: AudioWorkletNode,
  source: AudioSource,
  themNode: AudioWorkletNode | null,
  trace: TraceFn,
  startMuteWatch: (stream: MediaStream) => Release,
  platform: Platform,
): Promise<{ drainSystem: () => Promise<void>; cleanup: Release }> {
  let releaseMic: Release | undefined;
  try {
    if (source.includeMic) releaseMic = await connectMicrophone(context, source.deviceId, youNode, trace, startMuteWatch);
    const { drain, release: releaseSystem } = await connectSystemSound(context, platform, themNode ?? youNode, trace);
    return {
      drainSystem: async () => {
        await drain();
        await endRecorders([youNode, themNode]);
      },
      cleanup: () => {
        ignoreFailure(releaseSystem);
        if (releaseMic) ignoreFailure(releaseMic);
      },
    };
  } catch (error) {
    if (releaseMic) ignoreFailure(releaseMic);
    throw error;
  }
}
