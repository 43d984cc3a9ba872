import { createContext, useContext, type ReactNode } from "react";
import type { ShellServices } from "./types";

const ShellContext = createContext<ShellServices | null>(null);

export function ShellProvider({ services, children }: { services: ShellServices; children: ReactNode }) {
  return <ShellContext.Provider value={services}>{children}</ShellContext.Provider>;
}

export function useShell(): ShellServices {
  const services = useContext(ShellContext);
  if (!services) {
    throw new Error("useShell() called outside <Shell>: modules are mounted by the shell, never rendered on their own");
  }
  return services;
}
