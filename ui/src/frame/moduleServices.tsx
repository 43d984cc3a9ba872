import { createContext, useContext, type ReactNode } from "react";
import { ShellProvider } from "./services";
import type { ShellServices } from "./types";

const ServicesByModule = createContext<(id: string) => ShellServices>(() => {
  throw new Error("ModuleServices used outside <Shell>");
});

export const ServicesByModuleProvider = ServicesByModule.Provider;

/** Wraps a module's part (View, Activity, home card, settings section) in that module's own services. */
export function ModuleServices({ id, children }: { id: string; children: ReactNode }) {
  const servicesOf = useContext(ServicesByModule);
  return <ShellProvider services={servicesOf(id)}>{children}</ShellProvider>;
}
