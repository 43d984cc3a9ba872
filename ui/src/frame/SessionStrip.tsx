import { StatusBadge } from "./StatusBadge";
import type { ModuleDescriptor, ModuleStatus } from "./types";
import { smallCapsLabel } from "../theme/labels";

export function SessionStrip({ busy }: { busy: { module: ModuleDescriptor; status: ModuleStatus }[] }) {
  if (busy.length === 0) return null;
  return (
    <div role="status" className="flex flex-wrap items-center gap-4 border-b bg-card px-4 py-2">
      {busy.map(({ module, status }) => (
        <div key={module.id} className="flex items-center gap-2">
          <span className={`${smallCapsLabel} font-medium`}>{module.title}</span>
          {status.label && <StatusBadge pending={status.pending}>{status.label}</StatusBadge>}
          {status.stopLabel && (
            <button
              type="button"
              onClick={() => status.stop?.()}
              className={`rounded-md px-2 py-0.5 text-xs ${status.pending ? "border" : "bg-destructive text-white"}`}
            >
              {status.stopLabel}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
