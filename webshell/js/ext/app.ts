// The application's name, version and identifier.
import { invoke } from "../index";

export const getName = (): Promise<string> => invoke<string>("app|name");
export const getVersion = (): Promise<string> => invoke<string>("app|version");
export const getIdentifier = (): Promise<string> => invoke<string>("app|identifier");
