// The update feed and the archive host on loopback, offering a signed release 2.0.0 whose programs
// are shell scripts (its zemly-capture hangs at start), with a minisign key pair made for the run;
// and the application's programs in a folder of their own, as installed, for an update to replace.
// `env` points a test build of the application at the feed.
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { appBinary } from "./appSession";

export const RELEASE = "2.0.0";

export interface UpdateFeed {
  env: Record<string, string>;
  /** The installed program to start. */
  program: string;
  /** The folder the update installs into. */
  folder: string;
  stop(): Promise<void>;
}

export async function startUpdateFeed(): Promise<UpdateFeed> {
  const root = mkdtempSync(join(tmpdir(), "zemly-feed-"));
  const keys = join(root, "keys");
  const release = join(root, "release");
  mkdirSync(keys);
  mkdirSync(release);
  execFileSync("minisign", ["-G", "-W", "-p", join(keys, "key.pub"), "-s", join(keys, "key.sec")], { stdio: "ignore" });
  for (const [name, body] of [
    ["zemly-capture", "exec sleep 600"],
    ["zemly-capture-helper", "exit 0"],
    ["zemly-index", "exit 0"],
  ]) {
    writeFileSync(join(release, name), `#!/bin/sh\n${body}\n`);
    chmodSync(join(release, name), 0o755);
  }
  const archive = join(root, "release.tar.gz");
  execFileSync("tar", ["-czf", archive, "-C", release, "zemly-capture", "zemly-capture-helper", "zemly-index"]);
  execFileSync("minisign", ["-S", "-s", join(keys, "key.sec"), "-m", archive, "-x", `${archive}.minisig`, "-t", `timestamp:1700000000\tversion:${RELEASE}`], { stdio: "ignore" });

  // The application as installed: its own program, the others it starts beside it.
  const folder = join(root, "bin");
  mkdirSync(folder);
  const program = join(folder, "zemly-capture");
  try {
    linkSync(appBinary, program);
  } catch {
    copyFileSync(appBinary, program);
  }
  for (const beside of ["webshell-web", "zemly-index", "zemly-capture-helper"]) symlinkSync(join(dirname(appBinary), beside), join(folder, beside));

  const server: Server = createServer((request, response) => {
    const path = (request.url ?? "").split("?")[0];
    if (path === "/feed.json") {
      const { port } = server.address() as AddressInfo;
      const manifest = { version: RELEASE, notes: null, url: `http://127.0.0.1:${port}/release.tar.gz`, signature: readFileSync(`${archive}.minisig`, "utf8") };
      response.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(manifest));
    } else if (path === "/release.tar.gz") {
      response.writeHead(200, { "content-type": "application/gzip" }).end(readFileSync(archive));
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((listening) => server.listen(0, "127.0.0.1", listening));
  const { port } = server.address() as AddressInfo;
  return {
    env: {
      ZEMLY_TEST_UPDATE_FEED: `http://127.0.0.1:${port}/feed.json`,
      ZEMLY_TEST_UPDATE_PUBKEY: Buffer.from(readFileSync(join(keys, "key.pub"))).toString("base64"),
    },
    program,
    folder,
    async stop() {
      await new Promise<void>((closed) => server.close(() => closed()));
      rmSync(root, { recursive: true, force: true });
    },
  };
}
