// The platform over the shell's bridge (webshell/js). Pages run at zemly://localhost in the
// application and on a loopback test server in a browser: the bridge follows the page's origin.
import { Channel, emit, emitJsonTo, emitTo, invoke, listen, listenJson } from "@webshell";
import { getVersion } from "@webshell/ext/app";
import { writeText } from "@webshell/ext/clipboard";
import * as fs from "@webshell/ext/fs";
import { fetch as shellFetch } from "@webshell/ext/http";
import { openPath, openUrl } from "@webshell/ext/opener";
import { documentDir, homeDir, join } from "@webshell/ext/path";
import { isRawBody, type Files, type Platform, type WriteOptions } from "./platform";

const writeOptions = ({ append = false, create = true, at }: WriteOptions = {}) => ({ append, create, ...(at === undefined ? {} : { at }) });

export function createRealPlatform(): Platform {
  let documents: Promise<string> | undefined;
  const documentsDir = () => (documents ??= documentDir());
  const abs = async (path: string) => join(await documentsDir(), path);

  const files: Files = {
    mkdir: async (path, options) => fs.mkdir(await abs(path), options),
    readDir: async (path) => (await fs.readDir(await abs(path))).map(({ name, isDirectory, isFile, modifiedAt, size, id }) => ({ name, isDirectory, isFile, modifiedAt, size, id })),
    readFile: async (path) => fs.readFile(await abs(path)),
    readTextFile: async (path) => fs.readTextFile(await abs(path)),
    writeTextFile: async (path, text, options) => fs.writeTextFile(await abs(path), text, writeOptions(options)),
    writeFile: async (path, bytes, options) => fs.writeFile(await abs(path), bytes, writeOptions(options)),
    rename: async (from, to) => fs.rename(await abs(from), await abs(to)),
  };

  return {
    invoke: (command, ...[args]) =>
      isRawBody(args) ? invoke(command, args.bytes, { headers: args.headers }) : invoke(command, args),
    listen: (event, handler) => listen(event, (message) => handler(message.payload as never)),
    listenJson,
    emit,
    emitTo,
    emitJsonTo,
    channel: (onmessage) => new Channel(onmessage),
    files,
    documentDir: documentsDir,
    homeDir,
    openUrl,
    openPath: async (path) => openPath(await abs(path)),
    fetch: (url, options = {}) => shellFetch(url, options),
    writeClipboard: writeText,
    appVersion: getVersion,
    clock: { now: () => Date.now() },
  };
}
