// What the browser and application suites need before their first test, checked once by their
// global setup: a suite that lacks something says so in one line, with the command that makes it,
// instead of failing file by file.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { appBinary } from "./appSession";
import { fakesBinary } from "./fakeServices";
import { indexBinary } from "./indexProgram";
import { distDir } from "./shellServer";

const BUILD = "cmake --preset dev && cmake --build --preset dev";
const DIST = { path: join(distDir, "index.html"), make: "npm --prefix ui run build" };
const FAKES = { path: fakesBinary, make: `${BUILD} --target zemly-fakes` };
const INDEX = { path: indexBinary, make: `${BUILD} --target zemly-index` };
const APP = { path: appBinary, make: `${BUILD} --target zemly-capture (after the UI's build)` };

function check(suite: string, needed: { path: string; make: string }[]): void {
  const missing = needed.filter((n) => !existsSync(n.path));
  if (missing.length > 0) throw new Error(`the ${suite} suite needs ${missing.map((m) => `${m.path} (${m.make})`).join(" and ")}`);
}

export const chromiumNeeds = () => check("Chromium", [DIST, FAKES, INDEX]);
export const applicationNeeds = () => check("application", [DIST, APP, FAKES, INDEX]);
