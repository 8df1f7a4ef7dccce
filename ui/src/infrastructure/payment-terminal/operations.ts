// The payment-terminal service's operations as one table: what each sends, the text of a failed reply that says
// nothing, the label of a reply that does not read, and the reply's schema. Both transports read it.
import { z } from "zod";
import { InfraError } from "../errors";

const optionalText = z.string().nullish();
const optionalNumber = z.number().nullish();

export const inposMatchSchema = z.looseObject({
  id: z.string(),
  taxPayerNo: z.string().nullish(),
  taxPayerTitle: z.string().nullish(),
  name: optionalText,
  csn: z.array(z.string()),
});
export type InposMatch = z.infer<typeof inposMatchSchema>;

const documentSchema = z.looseObject({ no: optionalText }).nullish();
const paymentSchema = z.looseObject({
  type: optionalText,
  amount: optionalNumber,
  details: z.looseObject({ acquirer: z.unknown().optional() }).nullish(),
});
export const inposOrderSchema = z.looseObject({
  id: z.string(),
  status: z.string(),
  no: z.number().nullish(),
  totalAmount: optionalNumber,
  matchId: optionalText,
  document: documentSchema,
  deviceDocument: documentSchema,
  receipt: z.looseObject({ no: optionalText, zNo: optionalText, eruNo: optionalText }).nullish(),
  payments: z.array(paymentSchema).nullish(),
});
export type InposOrder = z.infer<typeof inposOrderSchema>;

export const inposOrderPageSchema = z.looseObject({
  items: z.array(z.looseObject({ id: z.string(), status: z.string() })),
  totalCount: z.number(),
  currentPage: z.number(),
  pageSize: z.number(),
  totalPages: z.number(),
});
export type InposOrderPage = z.infer<typeof inposOrderPageSchema>;

const loginSchema = z.looseObject({ accessToken: z.string().nullish(), token: z.string().nullish() });

export interface InposOrderItem {
  name: string;
  quantity: number;
  unitPrice: number;
  vat: number;
}
export interface InposOrderBody {
  matchId: string;
  csn: string[];
  name: string;
  no: number;
  totalAmount: number;
  subtotalAmount: number;
  discountRate: number;
  discountAmount: number;
  items: InposOrderItem[];
  note: string;
}
export interface OrderQuery {
  csn?: string;
  status?: string;
  no?: number;
  matchId?: string;
  pageNumber?: number;
  pageSize?: number;
}

/** Each operation's arguments, by the names the native commands read. */
export interface OperationArgs {
  login: { url: string; email: string; password: string };
  listMatches: { url: string; token: string; vkn: string };
  addOrder: { url: string; token: string; body: InposOrderBody; idempotencyKey: string };
  deleteOrder: { url: string; token: string; orderId: string };
  getOrderById: { url: string; token: string; orderId: string };
  getOrders: { url: string; token: string } & OrderQuery;
}
export interface OperationResults {
  login: string;
  listMatches: InposMatch[];
  addOrder: InposOrder;
  deleteOrder: void;
  getOrderById: InposOrder;
  getOrders: InposOrderPage;
}
export type OperationName = keyof OperationArgs;

export interface WebRequest {
  method: "GET" | "POST";
  path: string;
  query?: [string, string][];
  body?: unknown;
  idempotencyKey?: string;
}

interface OperationRow<N extends OperationName> {
  command: string;
  fallback: string;
  /** None where the reply is not read. */
  parseLabel: string | null;
  web(args: OperationArgs[N]): WebRequest;
  /** The web reply, read after its schema. */
  readWeb(reply: unknown): OperationResults[N];
  /** The native command's answer. */
  readNative(reply: unknown): OperationResults[N];
}

export const TOKEN_MISSING_TEXT = "inPOS login yanıtında token bulunamadı.";

function readWith<T>(schema: z.ZodType<T>) {
  return (reply: unknown): T => schema.parse(reply);
}

const ORDER_QUERY_MEMBERS = ["csn", "status", "no", "matchId"] as const;

export const INPOS_OPERATIONS: { [N in OperationName]: OperationRow<N> } = {
  login: {
    command: "inpos_login",
    fallback: "inPOS login servisine ulaşılamadı.",
    parseLabel: "inPOS login yanıtı ayrıştırılamadı",
    web: ({ email, password }) => ({ method: "POST", path: "/api/login", body: { email, password } }),
    readWeb: (reply) => {
      const r = loginSchema.parse(reply);
      const token = r.accessToken ?? r.token;
      if (token === null || token === undefined) throw new InfraError("unknown", TOKEN_MISSING_TEXT);
      return token;
    },
    readNative: readWith(z.string()),
  },
  listMatches: {
    command: "inpos_list_matches",
    fallback: "inPOS eşleşmeler alınamadı.",
    parseLabel: "inPOS eşleşme yanıtı ayrıştırılamadı",
    web: ({ vkn }) => ({ method: "GET", path: "/api/getMatches", query: [["vkn", vkn]] }),
    readWeb: readWith(z.array(inposMatchSchema)),
    readNative: readWith(z.array(inposMatchSchema)),
  },
  addOrder: {
    command: "inpos_add_order",
    fallback: "inPOS addOrder isteği başarısız.",
    parseLabel: "inPOS addOrder yanıtı ayrıştırılamadı",
    web: ({ body, idempotencyKey }) => ({ method: "POST", path: "/api/addOrder", body, idempotencyKey }),
    readWeb: readWith(inposOrderSchema),
    readNative: readWith(inposOrderSchema),
  },
  deleteOrder: {
    command: "inpos_delete_order",
    fallback: "inPOS deleteOrder isteği başarısız.",
    parseLabel: null,
    web: ({ orderId }) => ({ method: "POST", path: "/api/deleteOrder", body: { id: orderId } }),
    readWeb: () => undefined,
    readNative: () => undefined,
  },
  getOrderById: {
    command: "inpos_get_order_by_id",
    fallback: "inPOS getOrderById isteği başarısız.",
    parseLabel: "inPOS getOrderById yanıtı ayrıştırılamadı",
    web: ({ orderId }) => ({ method: "GET", path: "/api/getOrderById", query: [["id", orderId]] }),
    readWeb: readWith(inposOrderSchema),
    readNative: readWith(inposOrderSchema),
  },
  getOrders: {
    command: "inpos_get_orders",
    fallback: "inPOS getOrders isteği başarısız.",
    parseLabel: "inPOS getOrders yanıtı ayrıştırılamadı",
    web: (args) => {
      const query: [string, string][] = [];
      for (const name of ORDER_QUERY_MEMBERS) {
        const value = args[name];
        if (value !== undefined) query.push([name, String(value)]);
      }
      query.push(["pageNumber", String(args.pageNumber ?? 1)], ["pageSize", String(args.pageSize ?? 50)]);
      return { method: "GET", path: "/api/getOrders", query };
    },
    readWeb: readWith(inposOrderPageSchema),
    readNative: readWith(inposOrderPageSchema),
  },
};

/** The calls every transport answers; each throws its failure, the driver turns failures into results. */
export interface InposTransport {
  login(url: string, email: string, password: string): Promise<string>;
  listMatches(url: string, token: string, vkn: string): Promise<InposMatch[]>;
  addOrder(url: string, token: string, body: InposOrderBody, idempotencyKey: string): Promise<InposOrder>;
  deleteOrder(url: string, token: string, orderId: string): Promise<void>;
  getOrderById(url: string, token: string, orderId: string): Promise<InposOrder>;
  getOrders(url: string, token: string, query: OrderQuery): Promise<InposOrderPage>;
}

/** A transport from one function that runs an operation of the table. */
export function transportOf(run: <N extends OperationName>(name: N, args: OperationArgs[N]) => Promise<OperationResults[N]>): InposTransport {
  return {
    login: (url, email, password) => run("login", { url, email, password }),
    listMatches: (url, token, vkn) => run("listMatches", { url, token, vkn }),
    addOrder: (url, token, body, idempotencyKey) => run("addOrder", { url, token, body, idempotencyKey }),
    deleteOrder: (url, token, orderId) => run("deleteOrder", { url, token, orderId }),
    getOrderById: (url, token, orderId) => run("getOrderById", { url, token, orderId }),
    getOrders: (url, token, query) => run("getOrders", { url, token, ...query }),
  };
}
