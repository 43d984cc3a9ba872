import { useShell } from "../../frame/services";
import type { MeetingsModel, MeetingsState } from "./model";
import type { KindFilter, LengthFilter, ListOrder, ListSort, SearchSort } from "./query";

const LENGTHS: [LengthFilter, string][] = [
  ["any", "meetings.filters.lengthAny"],
  ["short", "meetings.filters.lengthShort"],
  ["medium", "meetings.filters.lengthMedium"],
  ["long", "meetings.filters.lengthLong"],
];
const KINDS: [KindFilter, string][] = [
  ["any", "meetings.filters.kindAny"],
  ["live", "meetings.kind.live"],
  ["upload", "meetings.kind.upload"],
  ["link", "meetings.kind.link"],
];
const LIST_SORTS: [ListSort, string][] = [
  ["date", "meetings.sort.date"],
  ["length", "meetings.sort.length"],
  ["images", "meetings.sort.images"],
];
const SEARCH_SORTS: [SearchSort, string][] = [
  ["relevance", "meetings.sort.relevance"],
  ["date", "meetings.sort.date"],
];
/** The order's words follow the list sort; the order itself is kept when the sort changes. */
const ORDER_TEXTS: Record<ListSort, Record<ListOrder, string>> = {
  date: { desc: "meetings.sort.newest", asc: "meetings.sort.oldest" },
  length: { desc: "meetings.sort.longest", asc: "meetings.sort.shortest" },
  images: { desc: "meetings.sort.mostImages", asc: "meetings.sort.fewestImages" },
};

const fieldShape = "rounded-md border bg-background px-2 py-1 text-sm";
const field = `${fieldShape} border-input`;

function Choice<V extends string>(props: { label: string; value: V; options: [V, string][]; onChange: (value: V) => void }) {
  const { t } = useShell();
  return (
    <label className="flex items-center gap-1.5 text-sm">
      {props.label}
      <select className={field} value={props.value} onChange={(e) => props.onChange(e.target.value as V)}>
        {props.options.map(([value, key]) => (
          <option key={value} value={value}>
            {t(key)}
          </option>
        ))}
      </select>
    </label>
  );
}

/** An empty date field draws its placeholder faint, so that only a set date looks like a filter. */
const dateField = (value: string) => `${fieldShape} ${value === "" ? "border-input text-muted-foreground/60" : "border-foreground/60"}`;

export function MeetingFilterBar({ state, model }: { state: MeetingsState; model: MeetingsModel }) {
  const { t } = useShell();
  const { filters } = state;
  const searching = state.typedSearch !== "";
  return (
    <div role="group" aria-label={t("meetings.filters.label")} className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-3">
        <label className="flex items-center gap-1.5 text-sm">
          {t("meetings.filters.from")}
          <input type="date" className={dateField(filters.from)} value={filters.from} onChange={(e) => model.setFilter({ from: e.target.value })} />
        </label>
        <label className="flex items-center gap-1.5 text-sm">
          {t("meetings.filters.to")}
          <input type="date" className={dateField(filters.to)} value={filters.to} onChange={(e) => model.setFilter({ to: e.target.value })} />
        </label>
        <Choice label={t("meetings.filters.length")} value={filters.length} options={LENGTHS} onChange={(length) => model.setFilter({ length })} />
        <label className="flex items-center gap-1.5 text-sm">
          {t("meetings.filters.person")}
          <input type="text" className={field} value={filters.person} onChange={(e) => model.setPerson(e.target.value)} />
        </label>
        <label className="flex items-center gap-1.5 text-sm">
          <input type="checkbox" checked={filters.photos} onChange={(e) => model.setFilter({ photos: e.target.checked })} />
          {t("meetings.filters.photos")}
        </label>
        <label className="flex items-center gap-1.5 text-sm">
          <input type="checkbox" checked={filters.screenshots} onChange={(e) => model.setFilter({ screenshots: e.target.checked })} />
          {t("meetings.filters.screenshots")}
        </label>
      </div>
      <div className="flex flex-wrap items-center gap-3">
        <Choice label={t("meetings.filters.kind")} value={filters.kind} options={KINDS} onChange={(kind) => model.setFilter({ kind })} />
        <div className="ml-auto flex items-center gap-3">
          {searching ? (
            <Choice label={t("meetings.sort.label")} value={state.searchSort} options={SEARCH_SORTS} onChange={(sort) => model.setSearchSort(sort)} />
          ) : (
            <>
              <Choice label={t("meetings.sort.label")} value={state.listSort} options={LIST_SORTS} onChange={(sort) => model.setListSort(sort)} />
              <Choice
                label={t("meetings.sort.order")}
                value={state.listOrder}
                options={(["desc", "asc"] as const).map((order) => [order, ORDER_TEXTS[state.listSort][order]])}
                onChange={(order) => model.setListOrder(order)}
              />
            </>
          )}
        </div>
      </div>
    </div>
  );
}
