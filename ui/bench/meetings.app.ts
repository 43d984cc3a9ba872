// The meetings view in the real application over the bench folders (ZEMLY_BENCH_EVENTS), once the
// index is idle: the time to render the 500-row list, and from the last key of a query to its hits
// painted (the 250 ms settling of the search box included), p50 and p95. Beside each, what its parts
// cost alone in the same web view: the same markup painted without the application, and the same
// `index_search` over the bridge.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { startApp, type App } from "../e2e/appSession";

const events = process.env.ZEMLY_BENCH_EVENTS;
const samples = Number(process.env.ZEMLY_BENCH_SAMPLES ?? 20);
const rowsShown = Math.min(500, Number(process.env.ZEMLY_BENCH_MEETINGS ?? 2000));
const QUERIES = ["budget", "launch", "price", "review", "team plan", "café", "møte", "people", "next week", "data"];

let app: App;

beforeAll(async () => {
  if (!events) throw new Error("ZEMLY_BENCH_EVENTS names the generated events folder (bench/meetings_ui/run)");
  app = await startApp((documents) => {
    mkdirSync(join(documents, "Zemly"));
    // Hard links: the index reads regular files only, and a copy of 2,000 meetings would be slow.
    execFileSync("cp", ["-al", resolve(events!), join(documents, "Zemly", "events")]);
  });
  await app.session.setTimeouts(240_000); // below the 300 s a fetch waits for an answer
});

afterAll(async () => {
  await app?.stop();
});

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const figure = (name: string, values: number[]) =>
  console.log(`meetings UI: ${name}: p50 ${percentile(values, 50).toFixed(0)} ms, p95 ${percentile(values, 95).toFixed(0)} ms (${values.length} runs)`);

// Page helpers shared by the timed scripts: a command over the bridge, a painted frame, and the
// given markup painted alone on top of the page, then removed.
const HELPERS = `
  const command = async (name, body) => {
    const answer = await fetch("zemly://localhost/__ipc/" + name, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
    if (!answer.ok) throw new Error(name + " answered " + answer.status);
    return answer.json();
  };
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const paintAlone = async (html) => {
    const layer = document.createElement("div");
    layer.style.cssText = "position:fixed;inset:0;overflow:hidden;background:white;z-index:2147483647";
    const start = performance.now();
    layer.innerHTML = html;
    document.body.appendChild(layer);
    await painted();
    const took = performance.now() - start;
    layer.remove();
    await painted();
    return took;
  };
`;

test("list and search figures", async () => {
  // The application indexes the folders on its own first (minutes for the full tier); the view shows
  // the list once it has. Asked a minute at a time: one WebDriver call may not wait for minutes.
  await app.session.run(`[...document.querySelectorAll('nav[aria-label="Modules"] button')].find((b) => b.textContent === "Meetings").click();`);
  let shown = 0;
  for (const deadline = Date.now() + 1_800_000; shown < rowsShown && Date.now() < deadline; ) {
    shown = await app.session.run<number>(`
      const rows = () => document.querySelectorAll('ul[aria-label="Meeting list"] > li').length;
      for (const until = Date.now() + 60000; rows() < args[0] && Date.now() < until; ) await new Promise((r) => setTimeout(r, 200));
      return rows();
    `, rowsShown);
  }
  expect(shown).toBe(rowsShown);

  // The first scan (or a later one) would compete with what is measured, and its progress line
  // would change the page: wait until the index has taken in every meeting and is idle.
  let idle = false;
  for (const deadline = Date.now() + 1_800_000; !idle && Date.now() < deadline; ) {
    idle = await app.session.run<boolean>(`${HELPERS}
      for (const until = Date.now() + 60000; Date.now() < until; await new Promise((r) => setTimeout(r, 500))) {
        const status = await command("index_status", {});
        if (status.state === "idle" && status.meetings >= args[0]) return true;
      }
      return false;
    `, Number(process.env.ZEMLY_BENCH_MEETINGS ?? 2000));
  }
  expect(idle).toBe(true);

  const lists = await app.session.run<{ app: number[]; alone: number[] }>(`${HELPERS}
    const nav = document.querySelector('nav[aria-label="Modules"]');
    const button = (name) => [...nav.querySelectorAll("button")].find((b) => b.textContent === name);
    const rows = () => document.querySelectorAll('ul[aria-label="Meeting list"] > li').length;
    const times = { app: [], alone: [] };
    for (let i = 0; i < args[0]; i++) {
      button("Home").click();
      await painted();
      const start = performance.now();
      button("Meetings").click();
      while (rows() < args[1]) await new Promise((r) => setTimeout(r, 0));
      await painted();
      times.app.push(performance.now() - start);
      times.alone.push(await paintAlone(document.querySelector('ul[aria-label="Meeting list"]').outerHTML));
    }
    return times;
  `, samples, rowsShown);
  figure(`${rowsShown}-row list rendered`, lists.app);
  figure(`${rowsShown}-row list markup painted alone`, lists.alone);

  const searches = await app.session.run<{ app: number[]; bridge: number[]; alone: number[] } | string>(`${HELPERS}
    const box = document.querySelector('input[type="search"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    const type = (text) => { setValue.call(box, text); box.dispatchEvent(new Event("input", { bubbles: true })); };
    const main = document.querySelector("main");
    const list = () => main.querySelector('ul[aria-label="Meeting list"]');
    // The hits of a query, the near matches or the "no hits" line: what the view shows of an answer.
    const answer = () => main.querySelector('ul[aria-label="Hits"], section[aria-label="Near matches"]') ??
      [...main.querySelectorAll("p")].find((p) => p.textContent === "No hits");
    const times = { app: [], bridge: [], alone: [] };
    for (let i = 0; i < args[0]; i++) {
      const query = args[1][i % args[1].length];
      type("");
      while (!list()) await new Promise((r) => setTimeout(r, 0));
      // Keys typed within one task: the search box settles only after the last one. Until then the
      // view may still show the previous query's hits; the answer is what replaces them.
      for (let n = 1; n < query.length; n++) type(query.slice(0, n));
      await painted();
      const before = answer()?.textContent;
      const start = performance.now();
      type(query); // the last key
      const answered = () => answer() && answer().textContent !== before;
      for (const deadline = Date.now() + 60000; !answered(); await new Promise((r) => setTimeout(r, 0))) {
        if (Date.now() > deadline) return "no answer to " + query + ": " + main.textContent.slice(0, 300);
      }
      await painted();
      times.app.push(performance.now() - start);
      const hits = answer().closest("div") ?? answer();
      times.alone.push(await paintAlone(hits.outerHTML));
      const asked = performance.now();
      await command("index_search", { params: { q: query } });
      times.bridge.push(performance.now() - asked);
    }
    type("");
    return times;
  `, samples, QUERIES);
  if (typeof searches === "string") throw new Error(searches);
  figure("last key to hits painted", searches.app);
  figure("the same index_search over the bridge", searches.bridge);
  figure("the same hits markup painted alone", searches.alone);
});
