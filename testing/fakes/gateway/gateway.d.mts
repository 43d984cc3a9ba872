export interface GatewayRequest {
  endpoint: "create" | "put" | "start" | "status" | "result" | undefined;
  method: string;
  path: string;
  authorization: string | null;
  contentType: string | null;
  length: number;
  body: string;
}
export interface GatewayScript {
  token: string;
  statuses?: Record<string, unknown>[];
  transcript?: string | null;
  results?: Record<string, string>;
  fail?: Partial<Record<"create" | "put" | "start" | "status" | "result", Record<number, { status: number; body?: string } | { hang: true }>>>;
}
export interface FakeGateway {
  url: string;
  requests: GatewayRequest[];
  uploads(): ({ length: number; type: string | null } | null)[];
  close(): Promise<void>;
}
export function startFakeGateway(script: GatewayScript): Promise<FakeGateway>;
