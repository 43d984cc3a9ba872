import { chromiumNeeds } from "./needs";

export default chromiumNeeds;
