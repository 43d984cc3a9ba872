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

/**
 * Where a quit stands: closed; asking whether to end the running modules; ending them and waiting
 * for their last writes; asking whether to quit while writes are not on disk (`waited`: after the
 * wait for them gave up); or after a quit the native side refused.
 */
export type QuitStep =
  | { step: "closed" }
  | { step: "asking" }
  | { step: "ending" }
  | { step: "unsaved"; waited: boolean }
  | { step: "failed"; error: string };

export function quitDialogText(state: QuitStep, running: RunningModule[], unsaved: readonly string[], waitSeconds: number, t: TextFn): string {
  switch (state.step) {
    case "failed":
      return t("shell.quit.failed");
    case "ending":
      return t("shell.quit.ending", { modules: joinTitles(running.map((m) => m.title), t) });
    case "unsaved": {
      const files = unsaved.join(", ");
      if (!state.waited) return t("shell.quit.unsaved", { files });
      return files ? t("shell.quit.unsavedAfterWait", { files, seconds: waitSeconds }) : t("shell.quit.unfinishedAfterWait", { seconds: waitSeconds });
    }
    default:
      if (running.length === 0) return t("shell.quit.runningNone");
      return t(running.length === 1 ? "shell.quit.runningOne" : "shell.quit.runningMany", { modules: joinTitles(running.map((m) => m.title), t) });
  }
}
