import { describe, expect, test } from "vitest";
import { JoinedFramer, PcmFramer, type PortLike } from "./pcmFramer";
import { HEARD_CHANGE, offPitch, pitches, TONE_HZ } from "../../e2e/pitch";
import { LATENCY_MS, MAX_CATCH_UP, MOST_SAMPLES, SOURCE_RATE, SystemPlayer } from "./systemPlayer";

class RecordingPort implements PortLike {
  messages: { message: unknown; transfer?: Transferable[] }[] = [];
  postMessage(message: unknown, transfer?: Transferable[]) {
    this.messages.push({ message, transfer });
  }
  frames() {
    return this.messages.filter((m) => m.message instanceof ArrayBuffer).map((m) => new Int16Array(m.message as ArrayBuffer));
  }
}

const block = (fill: (k: number) => number) => Float32Array.from({ length: 128 }, (_, k) => fill(k));

describe("pcm-processor", () => {
  test.each([
    [48_000, 24_000, 480, 2],
    [48_000, 16_000, 320, 3],
    [44_100, 24_000, 480, 1.8375],
    [44_100, 16_000, 320, 2.75625],
  ])("at %d Hz a %d Hz node cuts exact %d-sample frames over 10 s", (rate, target, frameSamples, ratio) => {
    const own = new RecordingPort();
    const framer = new PcmFramer(rate, target, own);
    expect(framer.ratio).toBe(ratio);
    const blocks = Math.floor((rate * 10) / 128);
    let t = 0;
    for (let b = 0; b < blocks; b++) framer.process(block(() => Math.sin(2 * Math.PI * 440 * (t++ / rate))));
    const frames = own.frames();
    expect(frames.every((f) => f.length === frameSamples)).toBe(true);
    // The carry across blocks keeps the output count at the exact rate ratio (no per-block drift).
    const expected = (blocks * 128) / ratio;
    expect(Math.abs(frames.length * frameSamples - expected)).toBeLessThanOrEqual(frameSamples);
    if (rate === 48_000) expect(frames.length).toBe(Math.floor((blocks * 128) / (frameSamples * ratio)));
  });

  test("full scale clamps to ±32,767; -1 gives -32,767", () => {
    const own = new RecordingPort();
    const framer = new PcmFramer(48_000, 24_000, own);
    const values = [-1, 1, -2, 2, 0.5, -0.5];
    for (let b = 0; b < 8; b++) framer.process(block((k) => values[Math.floor(k / 2) % values.length]));
    expect([...own.frames()[0].slice(0, 6)]).toEqual([-32_767, 32_767, -32_767, 32_767, 16_384, -16_383]);
  });

  test("frames are transferred to the pcm port, a transferred copy to the recorder", () => {
    const own = new RecordingPort(), pcm = new RecordingPort(), recorder = new RecordingPort();
    const framer = new PcmFramer(48_000, 24_000, own);
    framer.attach({ type: "attach-pcm-port", pcmPort: pcm });
    framer.attach({ type: "attach-recorder-port", recorderPort: recorder });
    framer.attach("noise");
    for (let b = 0; b < 8; b++) framer.process(block((k) => k / 256));
    const [toPcm] = pcm.messages, [toRecorder] = recorder.messages;
    expect(toPcm.transfer).toEqual([toPcm.message]);
    expect(toRecorder.transfer).toEqual([toRecorder.message]);
    expect(toRecorder.message).not.toBe(toPcm.message);
    expect(new Int16Array(toRecorder.message as ArrayBuffer)).toEqual(new Int16Array(toPcm.message as ArrayBuffer));
    expect(own.frames()).toEqual([]);
  });

  test("a node that only feeds the recorder hands it each frame without a copy and posts nothing else; a node without a meter posts no readings", () => {
    const own = new RecordingPort(), recorder = new RecordingPort(), pcm = new RecordingPort();
    const recording = new PcmFramer(48_000, 24_000, own, { frames: false });
    for (let b = 0; b < 8; b++) recording.process(block((k) => k / 256)); // no recorder yet: dropped
    recording.attach({ type: "attach-recorder-port", recorderPort: recorder });
    for (let b = 0; b < 30; b++) recording.process(block((k) => k / 256));
    expect(recorder.frames().length).toBe(4);
    expect(recorder.messages.every((m) => m.transfer?.[0] === m.message)).toBe(true);
    expect(own.messages.every((m) => (m.message as { type?: string }).type === "meter")).toBe(true);
    const quiet = new RecordingPort();
    const transcribing = new PcmFramer(48_000, 16_000, quiet, { meter: false, framesPerPost: 5 });
    transcribing.attach({ type: "attach-pcm-port", pcmPort: pcm });
    for (let b = 0; b < 38; b++) transcribing.process(block(() => 0.5));
    expect([quiet.messages.length, pcm.frames().map((f) => f.length)]).toEqual([0, [1_600]]); // 100 ms at once
    transcribing.attach({ type: "meter", on: true }); // a level bar asks
    for (let b = 0; b < 13; b++) transcribing.process(block(() => 0.5));
    expect(quiet.messages.map((m) => (m.message as { type?: string }).type)).toEqual(["meter"]);
  });

  test("ending the recorder's run hands over what a recorder-only piece holds, marks the end behind it, tells the run, lets go and answers; frames that go elsewhere too stay whole", () => {
    const own = new RecordingPort(), recorder = new RecordingPort(), ended = new RecordingPort();
    const recording = new PcmFramer(48_000, 24_000, own, { frames: false, meter: false, framesPerPost: 5 });
    recording.attach({ type: "attach-recorder-port", recorderPort: recorder, endedPort: ended });
    let t = 0;
    for (let b = 0; b < 30; b++) recording.process(block(() => (t++ % 97) / 100)); // 1,920 samples: 3 frames and a bit
    expect(recorder.frames()).toEqual([]);
    recording.attach({ type: "end-recorder" });
    const [held] = recorder.frames();
    expect(held.length).toBe(1_920);
    expect([...held.slice(0, 3), held[1_919]]).toEqual([0, Math.round(0.02 * 32_767), Math.round(0.04 * 32_767), Math.round(((3_838 % 97) / 100) * 32_767)]);
    expect([recorder.messages.at(-1)?.message, ended.messages.map((m) => m.message), own.messages.map((m) => m.message)]).toEqual([
      { type: "end" },
      [{ type: "ended" }],
      [{ type: "recorder-ended" }],
    ]);
    // Nothing more reaches the ended run; asked again, the node only answers.
    for (let b = 0; b < 60; b++) recording.process(block(() => 0));
    recording.attach({ type: "end-recorder" });
    expect([recorder.messages.length, ended.messages.length, own.messages.length]).toEqual([2, 1, 2]);
    // The next run takes the frames from its start.
    const next = new RecordingPort();
    recording.attach({ type: "attach-recorder-port", recorderPort: next });
    for (let b = 0; b < 40; b++) recording.process(block(() => 0));
    expect(next.frames().map((f) => f.length)).toEqual([2_400]);
    // A node whose frames go elsewhere too keeps its frames whole: it only marks the end.
    const posting = new PcmFramer(48_000, 24_000, own, { meter: false });
    const pcm = new RecordingPort(), copies = new RecordingPort();
    posting.attach({ type: "attach-pcm-port", pcmPort: pcm });
    posting.attach({ type: "attach-recorder-port", recorderPort: copies });
    for (let b = 0; b < 4; b++) posting.process(block(() => 0.5));
    posting.attach({ type: "end-recorder" });
    expect([pcm.messages.length, copies.messages.map((m) => m.message), own.messages.at(-1)?.message]).toEqual([0, [{ type: "end" }], { type: "recorder-ended" }]);
  });

  test.each([
    [48_000, 13],
    [44_100, 11],
  ])("at %d Hz the meter posts every %d blocks, holding the peak and decaying by 0.85", (rate, every) => {
    const own = new RecordingPort();
    const framer = new PcmFramer(rate, 24_000, own);
    expect(framer.postEvery).toBe(every);
    framer.process(block(() => 0.8));
    framer.process(block(() => 0));
    expect(framer.peak).toBeCloseTo(0.8 * 0.85);
    framer.process(block(() => 0.7)); // louder than the decayed peak: taken
    framer.process(block(() => 0));
    framer.process(block(() => 0));
    expect(framer.peak).toBeCloseTo(0.7 * 0.85 * 0.85);
    for (let b = 5; b < every * 2; b++) framer.process(block(() => 0));
    const meters = own.messages.filter((m) => (m.message as { type?: string }).type === "meter");
    expect(meters).toHaveLength(2);
  });

  test("a node with an input per leg cuts each like a node of its own, a leg missing its input while the other has sound as silence, and posts both legs' pieces as one message", () => {
    const own = new RecordingPort(), pcm = new RecordingPort();
    const joined = new JoinedFramer(44_100, 16_000, 2, own, { meter: false, framesPerPost: 5 });
    joined.attach({ type: "attach-pcm-port", pcmPort: pcm });
    const alone = [new RecordingPort(), new RecordingPort()];
    const framers = alone.map((port) => new PcmFramer(44_100, 16_000, port, { meter: false, framesPerPost: 5 }));
    const legs = [(t: number) => Math.sin(t / 7), (t: number) => ((t % 50) - 25) / 30];
    const silence = block(() => 0);
    let t = 0;
    // Nothing at all for a while, then the first leg alone (the second's source is not connected
    // yet), then both.
    for (let b = 0; b < Math.floor((44_100 * 2) / 128); b++, t += 128) {
      const inputs = legs.map((leg, k) => (b < 20 || (k === 1 && b < 100) ? undefined : block((n) => leg(t + n))));
      joined.process(inputs);
      if (b >= 20) framers.forEach((framer, k) => framer.process(inputs[k] ?? silence));
    }
    const messages = pcm.messages.map(({ message, transfer }) => ({ pieces: message as ArrayBuffer[], transfer }));
    expect(messages.length).toBe(alone[0].frames().length);
    expect(messages.every(({ pieces, transfer }) => pieces.length === 2 && pieces.every((p, n) => p instanceof ArrayBuffer && transfer?.[n] === p))).toBe(true);
    for (const k of [0, 1]) expect(messages.map(({ pieces }) => new Int16Array(pieces[k]))).toEqual(alone[k].frames());
    expect(own.messages).toEqual([]);
  });

  test("a missing input does nothing", () => {
    const own = new RecordingPort();
    new PcmFramer(48_000, 24_000, own).process(undefined);
    expect(own.messages).toEqual([]);
  });
});

describe("system-player", () => {
  const pcm = (values: number[]) => Int16Array.from(values).buffer;
  /** A player that plays what it holds in order, as at the end of a meeting, so the clocks do not come into it. */
  const inOrder = (rate: number) => Object.assign(new SystemPlayer(rate), { draining: true });

  test("at 48 kHz each 24 kHz sample is interpolated over two output samples", () => {
    const player = inOrder(48_000);
    player.push(pcm([0, 16_384, -16_384, 0]), 0);
    const out = new Float32Array(8);
    player.render(out, 0, 0);
    expect([...out]).toEqual([0, 0.25, 0.5, 0, -0.5, -0.25, 0, 0]);
  });

  test("silence until two samples are buffered", () => {
    const player = inOrder(44_100);
    player.push(pcm([1000]), 0);
    const out = new Float32Array(4).fill(9);
    player.render(out, 0, 0);
    expect([...out]).toEqual([0, 0, 0, 0]);
  });

  test.each([
    ["3 s", 3],
    ["a minute", 60],
  ])("%s of sound that comes while nothing is rendered is all kept and played in order", (_name, seconds) => {
    const player = inOrder(SOURCE_RATE);
    const total = seconds * SOURCE_RATE;
    const value = (k: number) => (k % 30_000) - 15_000;
    for (let at = 0; at < total; at += 4096) player.push(pcm(Array.from({ length: Math.min(4096, total - at) }, (_, k) => value(at + k))), 0);
    const out = new Float32Array(total - 1);
    player.render(out, 0, 0);
    expect([player.lost, out.findIndex((v, k) => v !== value(k) / 32_768)]).toEqual([0, -1]);
  });

  test("past the most it holds the oldest sound goes, and is counted", () => {
    const player = inOrder(SOURCE_RATE);
    const piece = new Int16Array(SOURCE_RATE).fill(1000);
    for (let k = 0; k < MOST_SAMPLES / SOURCE_RATE; k++) player.push(piece.buffer, 0);
    player.push(Int16Array.from({ length: 2_000 }, (_, k) => k).buffer, 0);
    expect([player.available, player.lost]).toEqual([MOST_SAMPLES, 2_000]);
    const out = new Float32Array(1);
    player.render(out, 0, 0);
    expect(out[0]).toBe(1000 / 32_768);
  });

  test("a sample split between two pieces is joined, not shifted", () => {
    const player = inOrder(24_000);
    const bytes = new Uint8Array(Int16Array.from([16_384, -16_384, 8_192]).buffer);
    player.push(bytes.slice(0, 3).buffer, 0);
    player.push(bytes.slice(3).buffer, 0);
    const out = new Float32Array(2);
    player.render(out, 0, 0);
    expect([...out]).toEqual([0.5, -0.5]);
  });

  // A meeting's first 14 s on a fake wall clock (ms): the helper takes 10 ms pieces of a 440 Hz
  // tone in real time (a second on and a second off, or without a pause) and the context's blocks
  // are due in real time; `handed` says when a piece taken until `taken` reaches the player,
  // `rendered` when the block due at `due` is rendered, and `piecesFirst` which goes first when both
  // come at once. Each block's place is where the sound it played was taken, against where it should
  // be (LATENCY_MS before the block is due); what the player played is kept for its pitch.
  interface Timing {
    handed: (taken: number) => number;
    rendered: (due: number) => number;
    piecesFirst: boolean;
  }
  const held = (from: number, to: number) => (at: number) => (at >= from && at < to ? to : at);
  const tone = (pauses: boolean) => (k: number) => (pauses && Math.floor(k / SOURCE_RATE) % 2 === 1 ? 0 : Math.round(8_000 * Math.sin((2 * Math.PI * TONE_HZ * k) / SOURCE_RATE)));
  function offsets(rate: number, { handed, rendered, piecesFirst }: Timing, sound = tone(true)) {
    const player = new SystemPlayer(rate);
    const events: { at: number; order: number; run: () => void }[] = [];
    for (let taken = 10; taken <= 14_000; taken += 10) {
      const first = ((taken - 10) * SOURCE_RATE) / 1000;
      const samples = Int16Array.from({ length: SOURCE_RATE / 100 }, (_, k) => sound(first + k));
      events.push({ at: handed(taken + 5), order: piecesFirst ? 0 : 1, run: () => player.push(samples.buffer, handed(taken + 5)) });
    }
    const found: { due: number; offset: number }[] = [];
    const played = new Float32Array(14 * rate);
    const position = () => player.received - player.available + player.frac;
    for (let frame = 0; (frame * 1000) / rate < 14_000; frame += 128) {
      const due = (frame * 1000) / rate;
      const at = rendered(due);
      events.push({
        at,
        order: piecesFirst ? 1 : 0,
        run: () => {
          const out = played.subarray(frame, frame + 128);
          const sound = player.available >= 2;
          player.render(out, frame, at);
          // Where the block ended in the sound, against where it should have (its end is due a block later).
          const place = position() / (SOURCE_RATE / 1000);
          if (sound) found.push({ due, offset: place - (((frame + out.length) * 1000) / rate - LATENCY_MS) });
        },
      });
    }
    events.sort((a, b) => a.at - b.at || a.order - b.order).forEach((event) => event.run());
    return { found, played, lost: player.lost };
  }
  const worst = (found: { due: number; offset: number }[], from: number) => Math.max(...found.filter((f) => f.due >= from).map((f) => Math.abs(f.offset)));
  /** The stretches of the tone played at a speed one hears, and the frequencies heard in them. */
  const changedSpeed = (played: Float32Array, rate: number) => {
    const found = pitches(played, rate);
    return offPitch(found, TONE_HZ, HEARD_CHANGE).map(([from, to]) => `${from.toFixed(2)}–${to.toFixed(2)} s: up to ${Math.round(Math.max(...found.filter((p) => p.at >= from && p.at < to).map((p) => p.hz)))} Hz`);
  };

  test.each([
    // name, timing, never further off than (ms, from 0.5 s in), and from when (ms) within 0.15 s again
    ["steady: pieces 5 ms after they are taken, blocks rendered 3 ms early", { handed: (t: number) => t, rendered: (d: number) => d - 3, piecesFirst: false }, 20, 500],
    ["the page held the pieces 80 ms", { handed: held(5_000, 5_080), rendered: (d: number) => d, piecesFirst: false }, 100, 500],
    ["the audio thread held 1.5 s, the pieces handed over before its burst", { handed: held(2_000, 3_500), rendered: held(2_000, 3_500), piecesFirst: true }, 30, 500],
    // Late by 1.35 s: the pauses from 5 s and 7 s (0.9 s shortened of each) make it up.
    ["the audio thread held 1.5 s, then its burst rendered before the pieces that came meanwhile", { handed: held(2_000, 3_500), rendered: held(2_000, 3_500), piecesFirst: false }, 1_500 - LATENCY_MS + 50, 8_000],
    ["the page held the pieces 0.8 s while the audio thread ran on", { handed: held(5_000, 5_800), rendered: (d: number) => d, piecesFirst: false }, 800 - LATENCY_MS + 50, 8_000],
    ["the audio thread held 0.6 s twice, each burst before the pieces", { handed: (t: number) => held(4_000, 4_600)(held(8_000, 8_600)(t)), rendered: (d: number) => held(4_000, 4_600)(held(8_000, 8_600)(d)), piecesFirst: false }, 600 - LATENCY_MS + 50, 10_000],
  ])("the computer's sound keeps its place on the context's timeline and its pitch, late sound caught up in its pauses and none skipped: %s", (_name, timing, furthest, settled) => {
    for (const rate of [44_100, 48_000]) {
      const { found, played, lost } = offsets(rate, timing);
      expect([lost, changedSpeed(played, rate)], `${rate} Hz`).toEqual([0, []]);
      expect(found.length).toBeGreaterThan(1_000);
      expect(worst(found, 500), `${rate} Hz`).toBeLessThanOrEqual(furthest);
      expect(worst(found, settled), `${rate} Hz`).toBeLessThanOrEqual(150);
    }
  });

  test("late sound without a pause keeps its pitch and is caught up slowly: every tone of it is played, MAX_CATCH_UP faster at most", () => {
    const timing = { handed: held(2_000, 3_500), rendered: held(2_000, 3_500), piecesFirst: false };
    for (const rate of [44_100, 48_000]) {
      const { found, played, lost } = offsets(rate, timing, tone(false));
      expect([lost, changedSpeed(played, rate)], `${rate} Hz`).toEqual([0, []]);
      // 1.35 s late after the burst, and MAX_CATCH_UP of a second nearer its place every second.
      const lateAt = (due: number) => found.find((f) => f.due >= due)!.offset;
      expect(-lateAt(4_000), `${rate} Hz`).toBeGreaterThan(1_500 - LATENCY_MS - 100);
      expect(lateAt(13_000) - lateAt(4_000), `${rate} Hz`).toBeGreaterThan(9 * 1000 * MAX_CATCH_UP * 0.8);
      expect(lateAt(13_000) - lateAt(4_000), `${rate} Hz`).toBeLessThanOrEqual(9 * 1000 * MAX_CATCH_UP + 20);
    }
  });

  test("drained once all it was given is played, whatever the clocks", () => {
    const player = new SystemPlayer(48_000);
    player.push(pcm(Array.from({ length: 480 }, () => 5)), 0);
    player.draining = true;
    expect(player.drained).toBe(false);
    player.render(new Float32Array(960), 0, 0);
    expect(player.drained).toBe(true);
  });
});
