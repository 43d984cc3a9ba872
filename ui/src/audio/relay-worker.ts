// The relay audio worker (a module worker): one audio-in socket to the hosted account service.
import { serveRelay, type WorkerScope } from "./relayWorker";

serveRelay(self as unknown as WorkerScope, (url, protocols) => new WebSocket(url, protocols));
