// The probe program's test commands, spoken by the loopback shell, so the bridge contract
// (webshell/probe/pages/contract.ts) runs against both.
import { CommandError, type ShellServer } from "./shellServer";

const NATIVE_LISTENED = new Set(["probe:targeted", "probe:all", "probe:from-page"]);

function fnv1a(bytes: Uint8Array): number {
  let hash = 2166136261;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 16777619) >>> 0;
  return hash;
}

export function installProbeCommands(shell: ShellServer, report: (line: string) => void): void {
  shell
    .handle("inspect", ({ window, raw, headers, body }) => ({ window, raw, leg: headers.leg ?? null, length: body.length, sum: fnv1a(body) }))
    .handle("echo_bytes", ({ body }) => new Uint8Array(body))
    .handle("fail", ({ args }) => {
      throw new CommandError(args.value ?? "it failed");
    })
    .handle("answer_later", async ({ args }) => {
      await new Promise((done) => setTimeout(done, 5));
      return args.value;
    })
    .handle("emit", ({ args }) => {
      shell.emit(String(args.event), args.payload, args.target === undefined ? undefined : String(args.target));
      return null;
    })
    .handle("native_seen", () =>
      shell.events
        .filter((e) => NATIVE_LISTENED.has(e.event))
        .map((e) => `${e.event}${e.target ? `@${e.target}` : ""} ${JSON.stringify(e.payload)}`),
    )
    .handle("push", ({ window, args }) => {
      const total = Number(args.total), piece = Number(args.piece);
      const all = Uint8Array.from({ length: total }, (_, i) => i % 251);
      for (let at = 0; at < total; at += piece) shell.push(window, Number(args.channel), all.subarray(at, Math.min(total, at + piece)));
      return null;
    })
    .handle("report", ({ args }) => {
      report(String(args.line ?? ""));
      return null;
    });
}
