// A meeting in the real application on a busy machine, each side playing a tone of its own
// (./sidesMeeting.ts): the application's processes pinned to two cores with two, then four, busy loops
// on each. The two recordings must keep one timeline: the same marker of both sides (told apart from
// every other) as far apart at the end as at the start, whole seconds included, and each recording
// holding its own tone second by second.
// Runs alone: its busy loops are the load it measures under; files beside it would add to it on its cores.
import { test } from "vitest";
import { busyCores, ownCores } from "./processes";
import { at, expectSides, holdMeeting, sidesForSuite } from "./sidesMeeting";

const sides = sidesForSuite();

test.each([2, 4])("%i busy loops on each of the application's two cores: both sides stay on one timeline", async (loops) => {
  const { home } = sides().run.app;
  const held = await holdMeeting(sides(), `Busy ${loops}`, async (sinceLive) => {
    const endLoops = busyCores(home, ownCores(2), loops);
    try {
      await at(sinceLive, 90);
    } finally {
      endLoops();
    }
  });
  expectSides(held);
}, 600_000);
