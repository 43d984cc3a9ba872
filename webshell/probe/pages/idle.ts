// A page that tells the probe it runs, and what the previous run left in local storage.
import { invoke } from "../../js/index.js";

const kept = localStorage.getItem("probe");
localStorage.setItem("probe", "kept");
void invoke("report", { line: `stored ${kept}` });
