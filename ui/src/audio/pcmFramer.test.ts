import { describe, expect, test } from "vitest";
import { PcmFramer, type PortLike } from "./pcmFramer";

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

describe("PcmFramer", () => {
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

  test("a missing input does nothing", () => {
    const own = new RecordingPort();
    new PcmFramer(48_000, 24_000, own).process(undefined);
    expect(own.messages).toEqual([]);
  });
});
