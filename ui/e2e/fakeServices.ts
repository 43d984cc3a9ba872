// The fakes of the sign-in and of Google's live transcription (testing/fakes/runner, the program
// `zemly-fakes`): the fake identity provider on loopback, and the fake realtime server under
// Google's host name with a CA made for the run. `env` points a test build of the application at
// them.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface, type Interface } from "node:readline";

export const fakesBinary = process.env.ZEMLY_FAKES ?? resolve(import.meta.dirname, "..", "..", "build", "dev", "tests", "zemly-fakes");

export interface FakesState {
  authorizations: number;
  tokenRequests: number;
  connections: number;
  /** The live sessions that have ended. */
  ended: number;
  samples: number;
  /** The samples each live session received, in the order they opened. */
  samplesBy: number[];
  /** The Authorization header of each live session's upgrade. */
  liveAuthorizations: string[];
}

export class FakeServices {
  private readonly answers: ((line: string) => void)[] = [];

  private constructor(
    private readonly child: ChildProcess,
    private readonly lines: Interface,
    private readonly folder: string,
    readonly identityOrigin: string,
    readonly env: Record<string, string>,
  ) {
    lines.on("line", (line) => this.answers.shift()?.(line));
  }

  static async start(): Promise<FakeServices> {
    const folder = mkdtempSync(join(tmpdir(), "zemly-fakes-"));
    const child = spawn(fakesBinary, [folder], { stdio: ["pipe", "pipe", "inherit"] });
    const lines = createInterface({ input: child.stdout! });
    const first = await new Promise<string>((ready, fail) => {
      lines.once("line", ready);
      child.once("exit", (code) => fail(new Error(`${fakesBinary} ended (${code}) before it was ready`)));
      child.once("error", fail);
    });
    const { identityOrigin, env } = JSON.parse(first) as { identityOrigin: string; env: Record<string, string> };
    return new FakeServices(child, lines, folder, identityOrigin, env);
  }

  private async ask<T>(request: object): Promise<T> {
    const line = new Promise<string>((answer) => this.answers.push(answer));
    this.child.stdin!.write(JSON.stringify(request) + "\n");
    const answer = JSON.parse(await line) as T & { error?: string };
    if (answer.error !== undefined) throw new Error(`zemly-fakes: ${answer.error}`);
    return answer;
  }

  /** The claims of the ID tokens the identity provider issues from now on. */
  async setClaims(claims: Record<string, unknown>): Promise<void> {
    await this.ask({ claims });
  }

  /** Sends a final caption on live session `connection` (numbered in the order they opened). */
  async sendFinal(connection: number, text: string): Promise<void> {
    await this.ask({ final: { connection, text } });
  }

  /** Live session `connection` reads nothing more and answers nothing, its connection left open: nothing flows. */
  async stopReading(connection: number): Promise<void> {
    await this.ask({ stopReading: { connection } });
  }

  /** While on, the live sessions open when it began are cut and new connects are refused. */
  async outage(on: boolean): Promise<void> {
    await this.ask({ outage: on });
  }

  /** Whether live sessions opened from now on answer the sound they hear with empty finals (heard without words) instead of its caption. */
  async blankFinals(on: boolean): Promise<void> {
    await this.ask({ blankFinals: on });
  }

  state(): Promise<FakesState> {
    return this.ask({ state: null });
  }

  async stop(): Promise<void> {
    if (this.child.exitCode === null) {
      const ended = new Promise((done) => this.child.once("exit", done));
      this.child.stdin!.end();
      await ended;
    }
    this.lines.close();
    rmSync(this.folder, { recursive: true, force: true });
  }
}
