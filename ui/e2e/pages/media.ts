// Test-only page: hands the meeting's sound, the recorder and the real platform to browser tests, which
// drive them with page.evaluate. Built by vite.e2e-pages.config.ts; never part of the UI bundle.
import { openDirectAudio, openMeetingSound } from "../../src/audio/meetingSound";
import { AudioRecorder, createRecorderWorker } from "../../src/audio/recorder";
import { SideFeed } from "../../src/audio/sideFeed";
import type { Files } from "../../src/platform/platform";
import { createRealPlatform } from "../../src/platform/real";

declare global {
  interface Window {
    zemlyMedia: typeof media;
  }
}

/**
 * A recorder of `audio_you.mp3` in `folder` whose worker is watched: the chunks it sent and those
 * written (a run's file is whole once they agree), and `onEnded` once a run's worker has ended.
 */
function watchedRecorder(files: Files, folder: string, onEnded: () => void): { recorder: AudioRecorder; counts: { chunks: number; saves: number } } {
  const counts = { chunks: 0, saves: 0 };
  const recorder = new AudioRecorder(files, () => {}, (saved) => saved.path && counts.saves++, () => {
    const worker = createRecorderWorker() as Worker;
    worker.addEventListener("message", ({ data }) => {
      if (data?.type === "chunk") counts.chunks++;
      else if (data?.type === "stopped") onEnded();
    });
    return worker;
  });
  recorder.setMeeting(folder, "audio_you.mp3");
  return { recorder, counts };
}

const media = { openDirectAudio, openMeetingSound, SideFeed, watchedRecorder, createRealPlatform };
window.zemlyMedia = media;
document.title = "media ready";
