// The meetings view's long-lived logic, kept out of React so that its request discipline can be
// driven with a fake client and fake timers: settling the typed fields, one list or search
// request in flight with the latest one queued, scans while the view is shown, progress,
// switching indexing off and on, and the rebuild.
import type { IndexClient, IndexClientError } from "./indexClient";
import { currentQuery, DEFAULT_FILTERS, type ListOrder, type ListSort, type MeetingFilters, type MeetingsQuery, type PageTarget, type SearchSort } from "./query";
import type { IndexProgress, IndexStatus, MeetingListResult, SearchResult } from "./types";

export const SETTLE_MS = 250;
export const SCAN_INTERVAL_MS = 15_000;

export interface MeetingsState {
  indexing: "unknown" | "on" | "off";
  filters: MeetingFilters;
  listSort: ListSort;
  listOrder: ListOrder;
  searchSort: SearchSort;
  typedSearch: string;
  listResult: MeetingListResult | null;
  /** Whether the list result answers a request with filters. */
  listFiltered: boolean;
  searchResult: SearchResult | null;
  open: { id: string; target?: PageTarget } | null;
  status: IndexStatus | null;
  progress: IndexProgress | null;
  /** "tooManyWords", "tooLarge": the index refused the search's text (more than 16 words, more than 16 KB). */
  queryError: "unavailable" | "failed" | "tooManyWords" | "tooLarge" | null;
  refused: boolean;
  unavailable: boolean;
  rebuilding: boolean;
  scanning: boolean;
  /** How many scans found meetings added, changed or removed: an open page reads its meeting again. */
  scanChanges: number;
}

/** What the view needs of the window: focus events and whether the page is hidden. */
export interface WindowEnv {
  onFocus(handler: () => void): () => void;
  isHidden(): boolean;
}

export const browserWindowEnv: WindowEnv = {
  onFocus(handler) {
    window.addEventListener("focus", handler);
    return () => window.removeEventListener("focus", handler);
  },
  isHidden: () => document.visibilityState === "hidden",
};

const word = (error: unknown) => (error as IndexClientError).message;

/**
 * How a search that is too long comes back: the index refuses its parameters (more than 16 words or
 * 16 KB of text), or the request line is already too large to send. Trying again never helps.
 */
const REFUSED_SEARCH = new Set(["invalid_params", "request_too_large"]);

/** The most bytes of UTF-8 the index takes as a search's text; it checks this before the words. */
const MAX_SEARCH_BYTES = 16_384;

/** Which of the index's limits a refused search passed. */
function refusedAs(failure: string, q: unknown): "tooManyWords" | "tooLarge" {
  const large = failure === "request_too_large" || (typeof q === "string" && new TextEncoder().encode(q).length > MAX_SEARCH_BYTES);
  return large ? "tooLarge" : "tooManyWords";
}

export class MeetingsModel {
  private state: MeetingsState = {
    indexing: "unknown",
    filters: DEFAULT_FILTERS,
    listSort: "date",
    listOrder: "desc",
    searchSort: "relevance",
    typedSearch: "",
    listResult: null,
    listFiltered: false,
    searchResult: null,
    open: null,
    status: null,
    progress: null,
    queryError: null,
    refused: false,
    unavailable: false,
    rebuilding: false,
    scanning: false,
    scanChanges: 0,
  };
  private readonly listeners = new Set<() => void>();
  private settledPerson = "";
  private settledSearch = "";
  private personTimer?: ReturnType<typeof setTimeout>;
  private searchTimer?: ReturnType<typeof setTimeout>;
  private queryText = "";
  private stopped = false;
  private mounted = false;
  private inFlight = false;
  /** The request whose answer counts; an answer of any earlier one is dropped. */
  private runId = 0;
  private queued: MeetingsQuery | null = null;
  private retry: "restarting" | "timeout" | null = null;
  private cleanups: (() => void)[] = [];
  // The scan scheduler: a generation per activation, so a deactivated scheduler's answer is dropped.
  private scanGeneration = 0;
  private scanActive = false;
  private scanPending = false;
  private scanCleanups: (() => void)[] = [];

  constructor(
    private readonly client: IndexClient,
    private readonly env: WindowEnv = browserWindowEnv,
  ) {}

  getState = (): MeetingsState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** The view appeared: the first list request, the listeners and the status. */
  mount(): void {
    this.mounted = true;
    this.queryText = JSON.stringify(this.query());
    this.request(this.query());
    this.cleanups.push(this.client.onSwitch((enabled) => (enabled ? this.switchOn() : this.switchOff())));
    let gone = false;
    this.client.onProgress((progress) => this.onProgress(progress)).then(
      (unlisten) => (gone ? unlisten() : this.cleanups.push(unlisten)),
      (error: unknown) => console.error("meetings: cannot listen to index progress", error),
    );
    this.cleanups.push(() => (gone = true));
    this.refreshStatus();
  }

  /** The view went away: every timer and listener ends, later answers are ignored. */
  dispose(): void {
    this.mounted = false;
    clearTimeout(this.personTimer);
    clearTimeout(this.searchTimer);
    this.stopScans();
    this.cleanups.splice(0).forEach((cleanup) => cleanup());
  }

  // --- typed fields and filters -------------------------------------------------------------

  setSearchText(text: string): void {
    this.update({ typedSearch: text });
    clearTimeout(this.searchTimer);
    const trimmed = text.trim();
    if (trimmed === "") {
      this.settledSearch = "";
      this.queryChanged();
    } else if (this.state.indexing !== "off") {
      this.searchTimer = setTimeout(() => {
        this.settledSearch = trimmed;
        this.queryChanged();
      }, SETTLE_MS);
    }
  }

  setPerson(text: string): void {
    this.update({ filters: { ...this.state.filters, person: text } });
    clearTimeout(this.personTimer);
    if (this.state.indexing === "off") return;
    this.personTimer = setTimeout(() => {
      this.settledPerson = text;
      this.queryChanged();
    }, SETTLE_MS);
  }

  /** Any filter but the person: the search text settles first, so both go out in one request. */
  setFilter(change: Partial<Omit<MeetingFilters, "person">>): void {
    this.settleSearchNow();
    this.update({ filters: { ...this.state.filters, ...change } });
    this.queryChanged();
  }

  setSearchSort(sort: SearchSort): void {
    this.settleSearchNow();
    this.update({ searchSort: sort });
    this.queryChanged();
  }

  setListSort(sort: ListSort): void {
    this.update({ listSort: sort });
    this.queryChanged();
  }

  setListOrder(order: ListOrder): void {
    this.update({ listOrder: order });
    this.queryChanged();
  }

  private settleSearchNow(): void {
    clearTimeout(this.searchTimer);
    this.settledSearch = this.state.typedSearch.trim();
  }

  // --- the meeting page -----------------------------------------------------------------------

  openMeeting(id: string, target?: PageTarget): void {
    this.update({ open: { id, target } });
  }

  closeMeeting(): void {
    this.update({ open: null });
  }

  /** The client the meeting page uses: an "off" from it switches this view off too. */
  pageClient(): Pick<IndexClient, "meeting" | "lines"> {
    const offToo = async <T>(run: () => Promise<T>): Promise<T> => {
      try {
        return await run();
      } catch (error) {
        if (word(error) === "off" && this.mounted) this.switchOff();
        throw error;
      }
    };
    return {
      meeting: (id) => offToo(() => this.client.meeting(id)),
      lines: (params) => offToo(() => this.client.lines(params)),
    };
  }

  // --- one request at a time, latest wins -----------------------------------------------------

  private query(): MeetingsQuery {
    return currentQuery({
      filters: this.state.filters,
      settledPerson: this.settledPerson,
      settledSearch: this.settledSearch,
      listSort: this.state.listSort,
      listOrder: this.state.listOrder,
      searchSort: this.state.searchSort,
    });
  }

  private queryChanged(): void {
    const query = this.query();
    const text = JSON.stringify(query);
    if (text === this.queryText) return;
    this.queryText = text;
    this.request(query);
  }

  private rerun(): void {
    this.request(this.query());
  }

  private request(query: MeetingsQuery): void {
    if (this.stopped) return;
    if (this.inFlight) this.queued = query;
    else this.run(query);
  }

  private run(query: MeetingsQuery): void {
    this.inFlight = true;
    const id = ++this.runId;
    const asked =
      query.kind === "search"
        ? this.client.search(query.params as { q: string })
        : this.client.list(query.params);
    asked.then(
      (result) => id === this.runId && this.answered(query, { result }),
      (error: unknown) => id === this.runId && this.answered(query, { error: word(error) }),
    );
  }

  private answered(query: MeetingsQuery, answer: { result: unknown } | { error: string }): void {
    if (!this.mounted || this.stopped) return;
    const failure = "error" in answer ? answer.error : undefined;
    if (failure === undefined) this.retry = null;
    else if (failure === "restarting" || failure === "timeout") this.retry = failure;
    else if (failure !== "off") this.retry = null;
    this.inFlight = false;
    if (failure === "off") return this.switchOff();
    if (this.queued) {
      const next = this.queued;
      this.queued = null;
      return this.run(next);
    }
    if (failure === undefined) {
      const result = (answer as { result: unknown }).result;
      this.update(
        query.kind === "search"
          ? { queryError: null, searchResult: result as SearchResult }
          : { queryError: null, listResult: result as MeetingListResult, listFiltered: query.params.filters !== undefined },
      );
    } else if (failure === "unavailable") this.update({ queryError: "unavailable" });
    else if (query.kind === "search" && REFUSED_SEARCH.has(failure)) this.update({ queryError: refusedAs(failure, query.params.q) });
    else if (failure !== "restarting") this.update({ queryError: "failed" });
  }

  // --- scans ---------------------------------------------------------------------------------

  /** The scheduler runs while the view is shown and indexing is on. */
  private syncScans(): void {
    const active = this.mounted && this.state.indexing === "on" && !this.stopped;
    if (active === this.scanActive) return;
    if (!active) return this.stopScans();
    this.scanActive = true;
    this.scanGeneration += 1;
    this.scanCleanups.push(this.env.onFocus(() => this.scanNow()));
    const interval = setInterval(() => {
      if (!this.env.isHidden()) this.scanNow();
    }, SCAN_INTERVAL_MS);
    this.scanCleanups.push(() => clearInterval(interval));
    this.scanNow();
  }

  private stopScans(): void {
    this.scanActive = false;
    this.scanGeneration += 1;
    this.scanPending = false;
    this.scanCleanups.splice(0).forEach((cleanup) => cleanup());
    if (this.state.scanning) this.update({ scanning: false });
  }

  private scanNow(): void {
    if (!this.scanActive || this.scanPending || this.state.rebuilding) return;
    const generation = this.scanGeneration;
    this.scanPending = true;
    this.update({ scanning: true });
    this.client.scan().then(
      (report) => generation === this.scanGeneration && this.scanAnswered({ changed: report.added + report.changed + report.removed > 0 }),
      (error: IndexClientError) => generation === this.scanGeneration && this.scanAnswered({ error }),
    );
  }

  private scanAnswered(answer: { changed: boolean } | { error: IndexClientError }): void {
    this.scanPending = false;
    this.update({ scanning: false });
    if (!this.mounted) return;
    if ("error" in answer && answer.error.message === "off") return this.switchOff();
    // "busy": a scan asked before (by this view before it was shown again) still runs, and its
    // progress goes on showing.
    if (!("error" in answer && answer.error.message === "busy")) this.update({ progress: null });
    this.refreshStatus();
    let changed = false;
    if ("changed" in answer) {
      this.update({ refused: false, unavailable: false });
      changed = answer.changed;
      if (changed) this.update({ scanChanges: this.state.scanChanges + 1 });
    } else if (answer.error.message === "events_unreadable") {
      if (answer.error.reason !== "missing") this.update({ refused: true });
    } else if (answer.error.message === "unavailable") {
      this.update({ unavailable: true });
    }
    if (changed || (this.retry !== null && !this.inFlight && !this.queued)) this.rerun();
  }

  // --- status, progress, switching, rebuild ---------------------------------------------------

  private refreshStatus(): void {
    this.client.status().then(
      (status) => {
        if (!this.mounted || this.stopped) return;
        // A view shown while the index works through the folders says so before the next progress.
        const running = status.progress && status.progress.done < status.progress.total ? status.progress : null;
        this.update({
          status,
          progress: this.state.progress ?? running,
          indexing: this.state.indexing === "unknown" ? "on" : this.state.indexing,
        });
        this.syncScans();
      },
      (error: IndexClientError) => {
        if (!this.mounted) return;
        if (error.message === "off") return this.switchOff();
        if (this.stopped) return;
        this.update({
          indexing: this.state.indexing === "unknown" ? "on" : this.state.indexing,
          unavailable: this.state.unavailable || error.message === "unavailable",
        });
        this.syncScans();
      },
    );
  }

  private onProgress(progress: IndexProgress): void {
    if (this.stopped || !this.mounted) return;
    if (progress.done < progress.total) {
      this.update({ progress });
      if (this.state.typedSearch === "" && this.query().kind === "list") this.rerun();
      return;
    }
    this.update({ progress: null, rebuilding: false });
    this.refreshStatus();
    this.rerun();
  }

  switchOff(): void {
    this.stopped = true;
    this.queued = null;
    this.inFlight = false;
    this.runId += 1; // the answer of the request in flight is dropped
    clearTimeout(this.personTimer);
    clearTimeout(this.searchTimer);
    this.update({
      indexing: "off",
      open: null,
      progress: null,
      listResult: null,
      searchResult: null,
      status: null,
      queryError: null,
      refused: false,
      unavailable: false,
      rebuilding: false,
    });
    this.syncScans();
  }

  private switchOn(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.update({ indexing: "on" });
    this.refreshStatus();
    this.rerun();
    this.syncScans();
  }

  rebuild(): void {
    if (this.state.rebuilding) return;
    this.update({ rebuilding: true });
    this.client.rebuild().then(
      () => undefined, // the rebuilding state ends with the last progress event
      (error: IndexClientError) => {
        if (!this.mounted) return;
        if (error.message === "off") this.switchOff();
        else this.update({ rebuilding: false });
      },
    );
  }

  private update(change: Partial<MeetingsState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
