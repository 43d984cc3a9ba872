// The meetings module's view: the list of past meetings with filters, the search over their text,
// the index's footer, and one meeting's page.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { useShell } from "../../frame/services";
import { buttonOutline } from "../../theme/buttons";
import { useMeetingsServices } from "./context";
import { MeetingFilterBar } from "./FilterBar";
import { formatMeetingDate } from "./format";
import { HitList } from "./HitList";
import { IndexFooter } from "./IndexFooter";
import { MeetingList } from "./MeetingList";
import { MeetingsModel } from "./model";
import { MeetingPage } from "./page/MeetingPage";
import { openKey, type PageTarget } from "./query";

/** The element that scrolls the view: the nearest ancestor that scrolls its overflow. */
function scroller(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(at).overflowY)) return at;
  }
  return null;
}

/**
 * Back from a meeting page shows the list or the hits where the user left them: the same scroll
 * position, and focus on the button that opened the page.
 */
function useReturnToList(open: boolean) {
  const view = useRef<HTMLElement>(null);
  const left = useRef<{ key: string; scrollTop: number } | null>(null);
  useLayoutEffect(() => {
    const at = left.current;
    if (open || !at || !view.current) return;
    left.current = null;
    const area = scroller(view.current);
    if (area) area.scrollTop = at.scrollTop;
    view.current.querySelector<HTMLElement>(`[data-open="${CSS.escape(at.key)}"]`)?.focus({ preventScroll: true });
  }, [open]);
  const leave = (key: string) => {
    left.current = { key, scrollTop: (view.current && scroller(view.current)?.scrollTop) ?? 0 };
  };
  return { view, leave };
}

function useCurrentFolder(): string | null {
  const { meeting } = useShell();
  const [folder, setFolder] = useState(() => meeting.getCurrent()?.folderName ?? null);
  useEffect(() => meeting.subscribeCurrent((current) => setFolder(current?.folderName ?? null)), [meeting]);
  return folder;
}

function useSyncPending() {
  const { meeting } = useShell();
  return useSyncExternalStore(meeting.subscribeSyncPending, meeting.getSyncPending);
}

export function MeetingsView() {
  const { t, locale, openSettings } = useShell();
  const { client, previews, openMeetingFolder, meetingFolderGone } = useMeetingsServices();
  const [model] = useState(() => new MeetingsModel(client));
  const [pageClient] = useState(() => model.pageClient());
  useEffect(() => {
    model.mount();
    return () => model.dispose();
  }, [model]);
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const currentFolder = useCurrentFolder();
  const syncPending = useSyncPending();
  const { view, leave } = useReturnToList(state.open !== null);
  const open = (id: string, target?: PageTarget) => {
    leave(openKey(id, target));
    model.openMeeting(id, target);
  };

  const heading = <h2 className="font-display text-3xl font-semibold">{t("meetings.title")}</h2>;

  if (state.indexing === "off") {
    return (
      <section className="flex flex-col gap-3 p-8">
        {heading}
        <h3 className="text-lg font-semibold">{t("meetings.off.title")}</h3>
        <p className="text-muted-foreground">{t("meetings.off.text")}</p>
        <button type="button" className={`${buttonOutline} self-start`} onClick={openSettings}>
          {t("meetings.off.open")}
        </button>
      </section>
    );
  }

  if (state.open) {
    return (
      <MeetingPage
        key={state.open.id}
        client={pageClient}
        id={state.open.id}
        target={state.open.target}
        onBack={() => model.closeMeeting()}
        openFolder={openMeetingFolder}
        folderGone={meetingFolderGone}
        revision={state.scanChanges}
        pictures={previews}
      />
    );
  }

  const unavailable = state.queryError === "unavailable" || state.unavailable || state.status?.state === "unavailable";
  return (
    <section ref={view} className="flex min-h-full flex-col wrap-anywhere">
      <div className="flex flex-1 flex-col gap-4 p-8 pb-4">
        {heading}
        <input
          type="search"
          aria-label={t("meetings.search.label")}
          placeholder={t("meetings.search.label")}
          value={state.typedSearch}
          onChange={(e) => model.setSearchText(e.target.value)}
          className="w-full rounded-md border border-input bg-background px-3 py-2 text-sm"
        />
        <MeetingFilterBar state={state} model={model} />
        {unavailable ? <p role="status">{t("meetings.state.unavailable")}</p> : content()}
      </div>
      {!unavailable && <IndexFooter state={state} onRebuild={() => model.rebuild()} />}
    </section>
  );

  function content() {
    const meetingsCounted = (state.status?.meetings ?? 0) > 0;
    return (
      <>
        {state.refused && (
          <p role="alert" className="rounded-md border border-warning p-3 text-sm">
            {t("meetings.state.refused")}
          </p>
        )}
        {state.refused && meetingsCounted && (
          <p className="text-sm text-muted-foreground">
            {state.status?.last_read_at != null
              ? t("meetings.state.oldRows", { time: formatMeetingDate(state.status.last_read_at, locale) })
              : t("meetings.state.oldRowsNoTime")}
          </p>
        )}
        {(!state.refused || meetingsCounted) && mainContent()}
      </>
    );
  }

  function mainContent() {
    const searching = state.typedSearch !== "";
    if (state.queryError === "failed") return <p role="status">{t("meetings.state.failed")}</p>;
    if (state.queryError === "tooManyWords" && searching) return <p role="status">{t("meetings.state.tooLong")}</p>;
    if (state.queryError === "tooLarge" && searching) return <p role="status">{t("meetings.state.tooLarge")}</p>;
    if (searching && state.searchResult) {
      return <HitList result={state.searchResult} onOpen={open} />;
    }
    const list = state.listResult;
    if (!list) return null;
    if (list.total === 0 && !searching && state.listFiltered) return <p className="text-muted-foreground">{t("meetings.state.noMatch")}</p>;
    if (list.total === 0 && !searching && !state.scanning && !state.progress && !state.refused) {
      return <p className="text-muted-foreground">{t("meetings.state.empty")}</p>;
    }
    if (list.total === 0 && !searching) return null;
    return <MeetingList result={list} currentFolder={currentFolder} syncPending={syncPending} onOpen={open} />;
  }
}
