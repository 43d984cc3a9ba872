// The capture screens' tests render components under an English shell with nothing else behind it;
// `rerender` keeps the same shell around, so the component keeps its state.
import { render, type RenderResult } from "@testing-library/react";
import type { ReactNode } from "react";
import { ShellProvider } from "../../frame/services";
import type { ShellServices } from "../../frame/types";
import { makeT } from "../../text/locale";

const services = { t: makeT("en"), locale: "en" } as unknown as ShellServices;
const EnglishShell = ({ children }: { children: ReactNode }) => <ShellProvider services={services}>{children}</ShellProvider>;

export function renderInShell(ui: ReactNode): RenderResult {
  return render(ui, { wrapper: EnglishShell });
}
