import { House } from "lucide-react";
import type { ReactNode } from "react";
import type { TextFn } from "../text/locale";
import { StatusBadge } from "./StatusBadge";
import { HOME_ROUTE, type ModuleDescriptor, type ModuleStatus, type Navigate, type Route } from "./types";

interface Props {
  modules: ModuleDescriptor[];
  statuses: ReadonlyMap<string, ModuleStatus>;
  route: Route;
  navigate: Navigate;
  appVersion?: string;
  t: TextFn;
  /** The account entry, calendar reminders and the update notice, above the version. */
  children?: ReactNode;
}

function Entry(props: { current: boolean; onClick: () => void; icon?: ModuleDescriptor["icon"]; title: string; status?: ModuleStatus }) {
  const { current, onClick, icon: Icon, title, status } = props;
  return (
    <button
      type="button"
      aria-current={current ? "page" : undefined}
      onClick={onClick}
      className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm ${current ? "bg-accent text-accent-foreground font-medium" : "hover:bg-accent/60"}`}
    >
      {Icon && <Icon className="size-4 shrink-0" aria-hidden />}
      <span className="flex-1 truncate">{title}</span>
      {status?.busy && status.label && <StatusBadge pending={status.pending}>{status.label}</StatusBadge>}
    </button>
  );
}

export function Sidebar({ modules, statuses, route, navigate, appVersion, t, children }: Props) {
  return (
    <nav aria-label={t("shell.sidebar.label")} className="flex w-52 shrink-0 flex-col gap-1 border-r bg-sidebar p-3 text-sidebar-foreground">
      <h1 className="mb-3 px-2 font-display text-2xl font-semibold">{t("shell.wordmark")}</h1>
      <Entry current={route.module === HOME_ROUTE.module} onClick={() => navigate(HOME_ROUTE)} icon={House} title={t("shell.home.title")} />
      {modules
        .filter((m) => m.View)
        .map((m) => (
          <Entry key={m.id} current={route.module === m.id} onClick={() => navigate({ module: m.id })} icon={m.icon} title={m.title} status={statuses.get(m.id)} />
        ))}
      <div className="mt-auto flex flex-col gap-2 px-2">
        {children}
        {appVersion !== undefined && (
          <p className="font-mono text-xs text-muted-foreground" title={t("shell.sidebar.versionTitle", { version: appVersion })}>
            {t("shell.sidebar.version", { version: appVersion })}
          </p>
        )}
      </div>
    </nav>
  );
}
