// Test-only page: hands the audio graph, the recorder and the real platform to browser tests, which
// drive them with page.evaluate. Built by vite.e2e-pages.config.ts; never part of the UI bundle.
import { loadPcmWorklet, openDirectAudio, openRelayAudio, pcmNode } from "../../src/audio/graph";
import { PcmFramer } from "../../src/audio/pcmFramer";
import { AudioRecorder, createRecorderWorker } from "../../src/audio/recorder";
import { createRealPlatform } from "../../src/platform/real";

declare global {
  interface Window {
    zemlyMedia: typeof media;
  }
}

const media = { openDirectAudio, openRelayAudio, loadPcmWorklet, pcmNode, PcmFramer, AudioRecorder, createRecorderWorker, createRealPlatform };
window.zemlyMedia = media;
document.title = "media ready";
