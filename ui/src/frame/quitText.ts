import type { TextFn } from "../text/locale";

/** "A", "A and B", "A, B and C": all but the last folded with listJoin, the last added with listLast. */
export function joinTitles(titles: string[], t: TextFn): string {
  if (titles.length === 0) return "";
  if (titles.length === 1) return titles[0];
  const head = titles.slice(0, -1).reduce((a, b) => t("shell.quit.listJoin", { a, b }));
  return t("shell.quit.listLast", { a: head, b: titles[titles.length - 1] });
}

export interface RunningModule {
  id: string;
  title: string;
  label?: string;
}

export function quitDialogText(state: { ending: boolean; error?: string }, running: RunningModule[], t: TextFn): string {
  const modules = joinTitles(running.map((m) => m.title), t);
  if (state.error !== undefined) return t("shell.quit.failed");
  if (state.ending) return t("shell.quit.ending", { modules });
  if (running.length === 0) return t("shell.quit.runningNone");
  return t(running.length === 1 ? "shell.quit.runningOne" : "shell.quit.runningMany", { modules });
}
