// A small W3C WebDriver client for WebKitWebDriver, which drives the real application's web view.
import { spawn, type ChildProcess } from "node:child_process";
import { createServer } from "node:net";

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address() as { port: number };
  await new Promise((done) => server.close(done));
  return port;
}

export class WebDriverError extends Error {}

export class WebDriver {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
  ) {}

  /** Starts WebKitWebDriver; the application it launches inherits `env`. */
  static async start(env: NodeJS.ProcessEnv): Promise<WebDriver> {
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "inherit", "inherit"] });
    const base = `http://127.0.0.1:${port}`;
    for (const deadline = Date.now() + 20_000; ; await new Promise((wake) => setTimeout(wake, 100))) {
      try {
        if ((await fetch(`${base}/status`)).ok) break;
      } catch {
        // not listening yet
      }
      if (driver.exitCode !== null || Date.now() > deadline) throw new WebDriverError("WebKitWebDriver did not start");
    }
    return new WebDriver(driver, base);
  }

  async request<T>(method: string, path: string, body?: unknown): Promise<T> {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = (await response.json()) as { value: T & { error?: string; message?: string } };
    if (!response.ok) throw new WebDriverError(`${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
    return answer.value;
  }

  /** Launches `binary` under automation and opens a session on its main window. */
  async session(binary: string, args: string[] = []): Promise<Session> {
    const created = await this.request<{ sessionId: string }>("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    return new Session(this, `/session/${created.sessionId}`);
  }

  async stop(): Promise<void> {
    if (this.driver.exitCode === null) {
      this.driver.kill("SIGTERM");
      await new Promise((done) => this.driver.once("exit", done));
    }
  }
}

export class Session {
  constructor(
    private readonly driver: WebDriver,
    private readonly path: string,
  ) {}

  title(): Promise<string> {
    return this.driver.request("GET", `${this.path}/title`);
  }

  /** Runs `script` as an async function body in the page; it resolves with what the body returns. */
  run<T>(script: string, ...args: unknown[]): Promise<T> {
    const body = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${script} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((value) => done({ ok: value }), (error) => done({ error: error instanceof Error ? error.message + "\\n" + error.stack : String(error) }));`;
    return this.driver
      .request<{ ok?: T; error?: string }>("POST", `${this.path}/execute/async`, { script: body, args })
      .then((result) => {
        if (result.error !== undefined) throw new WebDriverError(result.error);
        return result.ok as T;
      });
  }

  /**
   * Types `text` into the element `selector` finds with key presses, as a user would: a field that
   * takes no input (read-only, disabled) keeps its value, unlike a value set by a script.
   */
  async typeInto(selector: string, text: string): Promise<void> {
    const found = await this.driver.request<Record<string, string>>("POST", `${this.path}/element`, { using: "css selector", value: selector });
    await this.driver.request("POST", `${this.path}/element/${Object.values(found)[0]}/value`, { text });
  }

  /** The window's content as a PNG. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from(await this.driver.request<string>("GET", `${this.path}/screenshot`), "base64");
  }

  handles(): Promise<string[]> {
    return this.driver.request("GET", `${this.path}/window/handles`);
  }

  async switchTo(handle: string): Promise<void> {
    await this.driver.request("POST", `${this.path}/window`, { handle });
  }

  async minimize(): Promise<void> {
    await this.driver.request("POST", `${this.path}/window/minimize`, {});
  }

  async setTimeouts(scriptMs: number): Promise<void> {
    await this.driver.request("POST", `${this.path}/timeouts`, { script: scriptMs });
  }

  async close(): Promise<void> {
    await this.driver.request("DELETE", this.path).catch(() => undefined);
  }
}
