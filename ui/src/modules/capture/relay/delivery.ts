// How much of each side's sound did not reach the hosted service: the stretches from when a side's
// socket stopped showing its sound taken until a socket showed it again. A side is counted only once
// its sound has flowed, so the wait for the service's first "ready" is not a loss.
import type { Leg } from "../../../audio/meetingSound";

export class DeliveryTally {
  private readonly downSince: Partial<Record<Leg, number>> = {};
  private readonly lostMs: Record<Leg, number> = { you: 0, them: 0 };
  /** How far each side's current or last stretch was moved back by `backdate`. */
  private readonly backdated: Partial<Record<Leg, number>> = {};
  /** When each side's socket last showed its sound taken. */
  private readonly takenAt: Partial<Record<Leg, number>> = {};

  constructor(private readonly now: () => number) {}

  /** The side's socket shows its sound taken (true), or can no longer show it (false). */
  note(side: Leg, taken: boolean): void {
    const down = this.downSince[side];
    if (taken) {
      this.takenAt[side] = this.now();
      if (down !== undefined) this.lostMs[side] += this.now() - down;
      delete this.downSince[side];
    } else if (this.takenAt[side] !== undefined && down === undefined) this.downSince[side] = this.now();
  }

  /**
   * Each side's sound may have stopped reaching the service at `at`, before its socket could tell
   * (not before it last showed sound taken): counted so until `delivered` says otherwise.
   */
  backdate(at: number): void {
    for (const side of ["you", "them"] as const) {
      const taken = this.takenAt[side];
      if (taken === undefined) continue;
      const down = this.downSince[side] ?? this.now();
      const start = Math.min(down, Math.max(at, taken));
      this.backdated[side] = down - start;
      this.downSince[side] = start;
    }
  }

  /** The side's socket let go after `backdate` closed cleanly: all it was sent had reached the service. */
  delivered(side: Leg): void {
    const extra = this.backdated[side] ?? 0;
    delete this.backdated[side];
    if (this.downSince[side] !== undefined) this.downSince[side] += extra;
    else this.lostMs[side] -= extra;
  }

  /** Each side's seconds not delivered until now, to the tenth. */
  seconds(): Record<Leg, number> {
    const until = (side: Leg) => this.lostMs[side] + (this.downSince[side] === undefined ? 0 : this.now() - this.downSince[side]!);
    return { you: Math.round(until("you") / 100) / 10, them: Math.round(until("them") / 100) / 10 };
  }
}
