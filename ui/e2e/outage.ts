// Network outages played on the wire for the browser suites: a TCP relay on loopback between the
// page and a service, which passes bytes both ways until told otherwise.
//
//   const net = await Outage.start(servicePort);   // the page talks to net.url instead
//   await net.cut("refused");   // every connection reset, and new ones refused, until restore()
//   net.cut("reset");     // every connection reset, and new ones reset as soon as they are made
//   net.cut("silent");    // nothing flows on any connection and nothing is reset, as after a
//                         // network change or a NAT time-out; after restore() new connections flow
//                         // and the old ones stay silent until they are closed
//   net.cut("change");    // a network change: every connection silent for good and nothing
//                         // reset, new ones refused until restore()
//   net.cut("stalled");   // nothing flows, then after restore() everything held flows on
//   await net.restore();
import { createConnection, createServer, type Server, type Socket } from "node:net";

export type OutageKind = "refused" | "reset" | "silent" | "change" | "stalled";

interface Pair {
  page: Socket;
  service: Socket;
  /** Gone silent for good: never forwards again. */
  dead: boolean;
}

export class Outage {
  private readonly pairs = new Set<Pair>();
  private kind: OutageKind | null = null;

  private constructor(
    private readonly server: Server,
    private readonly port: number,
  ) {}

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  static async start(servicePort: number): Promise<Outage> {
    let relay: Outage | undefined;
    const server = createServer((page) => relay!.take(page, servicePort));
    await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
    const address = server.address();
    if (address === null || typeof address === "string") throw new Error("the relay has no port");
    relay = new Outage(server, address.port);
    return relay;
  }

  async cut(kind: OutageKind): Promise<void> {
    this.kind = kind;
    for (const pair of this.pairs) {
      if (kind === "refused" || kind === "reset") this.reset(pair);
      else this.hold(pair, kind === "silent" || kind === "change");
    }
    // Nothing listens: connects are refused by the system itself. The close is over only once every
    // connection has ended, which the silent ones of a network change never do until restore().
    if (kind === "refused") await new Promise((done) => this.server.close(done));
    if (kind === "change") this.server.close();
  }

  async restore(): Promise<void> {
    const kind = this.kind;
    this.kind = null;
    if (kind === "stalled") for (const pair of this.pairs) this.flow(pair);
    if (kind === "refused" || kind === "change") await new Promise<void>((ready) => this.server.listen(this.port, "127.0.0.1", ready));
  }

  async close(): Promise<void> {
    for (const pair of this.pairs) this.reset(pair);
    if (this.server.listening) await new Promise((done) => this.server.close(done));
  }

  private take(page: Socket, servicePort: number): void {
    if (this.kind === "reset") {
      page.resetAndDestroy();
      return;
    }
    const pair: Pair = { page, service: createConnection(servicePort, "127.0.0.1"), dead: false };
    this.pairs.add(pair);
    for (const [from, to] of [
      [pair.page, pair.service],
      [pair.service, pair.page],
    ]) {
      from.on("data", (bytes) => to.write(bytes));
      from.on("end", () => to.end());
      from.on("error", () => this.reset(pair));
      from.on("close", () => this.reset(pair));
    }
    if (this.kind !== null) this.hold(pair, this.kind === "silent");
  }

  private hold(pair: Pair, forGood: boolean): void {
    pair.dead ||= forGood;
    pair.page.pause();
    pair.service.pause();
  }

  private flow(pair: Pair): void {
    if (pair.dead) return;
    pair.page.resume();
    pair.service.resume();
  }

  private reset(pair: Pair): void {
    if (!this.pairs.delete(pair)) return;
    for (const socket of [pair.page, pair.service]) if (!socket.destroyed) socket.resetAndDestroy();
  }
}
