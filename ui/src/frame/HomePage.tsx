import type { TextFn } from "../text/locale";
import { ModuleServices } from "./moduleServices";
import type { ModuleDescriptor, Navigate } from "./types";

export function HomePage({ modules, t, navigate }: { modules: ModuleDescriptor[]; t: TextFn; navigate: Navigate }) {
  const primary = modules.find((m) => m.home?.primaryAction)?.home?.primaryAction;
  const withCards = modules.filter((m) => m.home?.cards?.length);
  return (
    <section className="flex flex-col gap-6 p-8">
      <div className="flex items-center justify-between">
        <h2 className="font-display text-3xl font-semibold">{t("shell.home.title")}</h2>
        {primary && (
          <button type="button" onClick={() => primary.onInvoke(navigate)} className="rounded-md bg-go px-4 py-2 text-sm font-medium text-white hover:bg-go/90">
            {t(primary.label)}
          </button>
        )}
      </div>
      {withCards.length > 0 && (
        <div className="grid grid-cols-[repeat(auto-fill,minmax(320px,1fr))] gap-4">
          {withCards.flatMap((m) =>
            m.home!.cards!.map(({ id, Component }) => (
              <ModuleServices key={`${m.id}:${id}`} id={m.id}>
                <Component />
              </ModuleServices>
            )),
          )}
        </div>
      )}
    </section>
  );
}
