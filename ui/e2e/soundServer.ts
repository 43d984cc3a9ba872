// The test environment's sound server as the application's sound tests change it under a meeting:
// its devices loaded and unloaded through pactl, its processes stopped, continued and killed (read
// from /proc: the processes of the server at PULSE_SERVER, PulseAudio's or PipeWire's), and tones
// played into its sinks by players that outlast a server that goes and comes back.
import { execFileSync, spawn, spawnSync, type ChildProcess } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { dirname } from "node:path";
import { sleep, until } from "./wait";

export const pactl = (...args: string[]) => execFileSync("pactl", args, { encoding: "utf8" });

/** Whether the server answers. */
export const answers = () => spawnSync("pactl", ["info"], { stdio: "ignore" }).status === 0;

/** The server's kind, as scripts/testenv names it: "pulseaudio" or "pipewire". */
export const serverKind = () => process.env.ZEMLY_TEST_SOUND_SERVER ?? "pulseaudio";

const SERVER_PROGRAMS = ["pulseaudio", "pipewire", "wireplumber", "pipewire-pulse"];

/**
 * The processes of the sound server at PULSE_SERVER: those of its programs whose runtime folder is the
 * folder of its socket. `speaking` keeps only the one clients speak to (pulseaudio, pipewire-pulse).
 */
export function serverProcesses(speaking = false): number[] {
  const folder = dirname((process.env.PULSE_SERVER ?? "").replace(/^unix:/, ""));
  const programs = speaking ? ["pulseaudio", "pipewire-pulse"] : SERVER_PROGRAMS;
  return readdirSync("/proc").filter((p) => /^\d+$/.test(p)).map(Number).filter((pid) => {
    try {
      return programs.includes(readFileSync(`/proc/${pid}/comm`, "utf8").trim()) && readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`PULSE_RUNTIME_PATH=${folder}`);
    } catch {
      return false; // it ended meanwhile
    }
  });
}

/** Kills the server clients speak to and waits until it is back (scripts/keep-serving starts it again 2 s later). */
export async function restartServer(): Promise<void> {
  const [server] = serverProcesses(true);
  if (!server) throw new Error("no sound server found at PULSE_SERVER");
  process.kill(server, "SIGKILL");
  await until(() => !answers(), "the sound server to go", 10_000);
  await until(answers, "the sound server to come back", 30_000);
}

/** The index of the module that made the sink or source `name`, if one did. */
export function moduleOf(name: string): string | undefined {
  const made = new RegExp(`(^|\\s)(source|sink)_name=${name}(\\s|$)`);
  return pactl("list", "short", "modules").split("\n").find((line) => made.test(line.split("\t")[2] ?? ""))?.split("\t")[0];
}

/** The server's microphones: its sources that are no sink's monitor. */
export const microphones = () =>
  pactl("list", "short", "sources")
    .split("\n")
    .map((line) => line.split("\t")[1])
    .filter((name) => name && !name.endsWith(".monitor"));

/** Loads a module unless the sink or source `name` is there. */
export function ensure(name: string, module: string, ...args: string[]): void {
  if (!pactl("list", "short", "sinks").split("\n").concat(pactl("list", "short", "sources").split("\n")).some((line) => line.split("\t")[1] === name)) pactl("load-module", module, ...args);
}

/** The test environment's microphone: a source remapped from the null sink zemly_test's monitor. */
export const MIC = ["module-remap-source", "master=zemly_test.monitor", "source_name=meeting_mic", "source_properties=device.description=MeetingMic"] as const;

/**
 * Plays `raw` (16-bit stereo at 48 kHz) into `sink` over and over with nothing between one time and the
 * next, trying again while the sink or server is away. Answers its end.
 *
 * The player asks for a latency of a second: a null sink that no stream asks one of renders what its
 * players buffered two seconds at a time, and a recorder that connects to its monitor (or a microphone
 * made from it) just after such a block never gets those two seconds, though they were played. A much
 * shorter one leaves the player's sound short of samples whenever a busy machine holds it up a moment.
 * The files are joined by a `cat` that stops once the player is gone, so that a player the server
 * dropped starts again.
 */
export function playInto(sink: string, raw: string): () => void {
  const loop = '(while cat "$1"; do :; done) | pacat --device="$0" --latency-msec=1000 --raw --format=s16le --rate=48000 --channels=2';
  const player: ChildProcess = spawn("sh", ["-c", `while :; do ${loop}; sleep 0.2; done`, sink, raw], { stdio: "ignore", detached: true });
  return () => {
    if (player.pid) process.kill(-player.pid);
  };
}

/** Holds `pids` (SIGSTOP) for `ms`, then lets them go on. */
export async function hold(pids: number[], ms: number): Promise<void> {
  const signal = (name: NodeJS.Signals) => {
    for (const pid of pids) {
      try {
        process.kill(pid, name);
      } catch {
        // it ended meanwhile
      }
    }
  };
  signal("SIGSTOP");
  try {
    await sleep(ms);
  } finally {
    signal("SIGCONT");
  }
}
