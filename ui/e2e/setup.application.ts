import { applicationNeeds } from "./needs";

export default applicationNeeds;
