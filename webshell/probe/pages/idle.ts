// A page that only tells the probe it runs.
import { invoke } from "../../js/index.js";

void invoke("report", { line: "idle page loaded" });
