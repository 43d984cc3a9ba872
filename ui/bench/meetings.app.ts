// The meetings view in the real application over the bench folders (ZEMLY_BENCH_EVENTS): the time
// to render the 500-row list, and from the last key of a query to its hits painted (the 250 ms
// settling of the search box included), p50 and p95.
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

  const lists = await app.session.run<number[]>(`
    const nav = document.querySelector('nav[aria-label="Modules"]');
    const button = (name) => [...nav.querySelectorAll("button")].find((b) => b.textContent === name);
    const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const times = [];
    for (let i = 0; i < args[0]; i++) {
      button("Home").click();
      await painted();
      const start = performance.now();
      button("Meetings").click();
      while (document.querySelectorAll('ul[aria-label="Meeting list"] > li').length < args[1]) await new Promise((r) => setTimeout(r, 0));
      await painted();
      times.push(performance.now() - start);
    }
    return times;
  `, samples, rowsShown);
  figure(`${rowsShown}-row list rendered`, lists);

  const searches = await app.session.run<number[] | string>(`
    const box = document.querySelector('input[type="search"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    const type = (text) => { setValue.call(box, text); box.dispatchEvent(new Event("input", { bubbles: true })); };
    const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const times = [];
    for (let i = 0; i < args[0]; i++) {
      const query = args[1][i % args[1].length];
      type("");
      while (!document.querySelector('ul[aria-label="Meeting list"]')) await new Promise((r) => setTimeout(r, 0));
      for (let n = 1; n < query.length; n++) type(query.slice(0, n));
      // While a query is typed the previous query's hits stay on screen: the answer is the change.
      const main = document.querySelector("main");
      await painted();
      const before = main.textContent;
      const start = performance.now();
      type(query); // the last key
      const answered = () => main.textContent !== before;
      for (const deadline = Date.now() + 60000; !answered(); await new Promise((r) => setTimeout(r, 0))) {
        if (Date.now() > deadline) return "no answer to " + query + ": " + document.querySelector("main").textContent.slice(0, 300);
      }
      await painted();
      times.push(performance.now() - start);
    }
    type("");
    return times;
  `, samples, QUERIES);
  if (typeof searches === "string") throw new Error(searches);
  figure("last key to hits painted", searches);
});
