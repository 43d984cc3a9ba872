// Tells the probe when the main window has painted its first frame, then ends the run.
import { invoke } from "../../js/index.js";

// The second animation frame starts once the first one is on screen.
requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    void invoke("painted").then(() => invoke("finish", { code: 0 }));
  }),
);
