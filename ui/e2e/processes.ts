// The real application's processes as the benches and the application tests read them from /proc:
// the newest zemly-capture whose home is the run's, and its child processes (the web processes
// and the sound helper among them).
import { execFileSync, spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

export function processes(home: string): { pid: number; name: string }[] {
  const ours = readdirSync("/proc").filter((p) => /^\d+$/.test(p)).map(Number).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "zemly-capture" && readFileSync(`/proc/${pid}/environ`, "utf8").includes(`HOME=${home}\0`);
    } catch {
      return false;
    }
  });
  // The children of every thread: a program started from a worker thread is listed under that thread.
  const children = (pid: number): number[] => {
    try {
      return readdirSync(`/proc/${pid}/task`).flatMap((tid) => readFileSync(`/proc/${pid}/task/${tid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number));
    } catch {
      return [];
    }
  };
  return ours.flatMap((pid) => [pid, ...children(pid)]).flatMap((pid) => {
    try {
      return [{ pid, name: readFileSync(`/proc/${pid}/comm`, "utf8").trim() }];
    } catch {
      return []; // it ended meanwhile
    }
  });
}

/** The web process that records: the main window's, the one page that runs workers (the recorders' MP3 encoders). */
export function recordingWebProcess(home: string): number {
  const web = processes(home).filter((p) => p.name.startsWith("WebKitWebProc")).map((p) => p.pid);
  const threads = (pid: number) => readdirSync(`/proc/${pid}/task`).map((task) => readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim());
  const recording = web.filter((pid) => threads(pid).some((name) => name.startsWith("WebCore: Worker")));
  if (recording.length !== 1) throw new Error(`not one web process records: ${recording} of ${web}`);
  return recording[0];
}

/** A field of /proc/<pid>/status in KiB (VmRSS, VmHWM…). */
export const kib = (pid: number, field: string) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);

/** CPU time (user + system) in clock ticks of a process or of one of its threads, from its stat line. */
export function cpuTicks(statPath: string): number {
  const stat = readFileSync(statPath, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]);
}

/** CPU ticks by thread name (threads of one name summed), of the process `pid`. */
export function ticksByThread(pid: number): Map<string, number> {
  const byName = new Map<string, number>();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
      byName.set(name, (byName.get(name) ?? 0) + cpuTicks(`/proc/${pid}/task/${tid}/stat`));
    } catch {
      // the thread ended meanwhile
    }
  }
  return byName;
}

/**
 * The first `count` of the cores this test may run on (as "2,3"), so that a run confined to some cores
 * (`taskset -c 2,3 make test`) keeps the application and its busy loops on them too.
 */
export function ownCores(count: number): string {
  const allowed = /^Cpus_allowed_list:\s*(\S+)$/m.exec(readFileSync("/proc/self/status", "utf8"))![1];
  const cores = allowed.split(",").flatMap((part) => {
    const [from, to = from] = part.split("-").map(Number);
    return Array.from({ length: to - from + 1 }, (_, i) => from + i);
  });
  return cores.slice(0, count).join(",");
}

/**
 * A busy machine for the application of `home`: its processes pinned to `cores` (as "4,5") and
 * `loopsPerCore` busy loops on each of them. The answer ends the loops (the pinning stays).
 */
export function busyCores(home: string, cores: string, loopsPerCore: number): () => void {
  for (const { pid } of processes(home)) execFileSync("taskset", ["-a", "-p", "-c", cores, String(pid)], { stdio: "ignore" });
  const loops = Array.from({ length: loopsPerCore * cores.split(",").length }, () => spawn("taskset", ["-c", cores, "sh", "-c", "while :; do :; done"], { stdio: "ignore" }));
  return () => loops.forEach((loop) => loop.kill());
}
