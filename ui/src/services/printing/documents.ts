// The layout of every printed document, line by line, as one table of renderers. Values from documents are
// cleaned of control characters and folded to ASCII as they are laid out; the fixed texts are ASCII already.
import type { DocumentOf } from "../../domain/documents/registry";
import { formatKurus, percentOf } from "../../domain/money/amounts";
import { amount, dateStamp, END, firstChars, gapBetween, padColumns as twoColumn, printable as clean, quantity, remembered, SEPARATOR, spaces, width } from "./text";

export interface PrintExtra {
  name: string;
  priceKurus: number;
}

/** A check line as tickets and receipts read it. */
export interface PrintLine {
  name: string;
  note?: string;
  priceKurus: number;
  status?: number;
  extras?: readonly PrintExtra[];
}

export interface GroupedLine {
  name: string;
  note: string;
  priceKurus: number;
  count: number;
  totalKurus: number;
  extras: readonly PrintExtra[];
}

export interface PrintableCheck {
  products: readonly PrintLine[];
  lines?: readonly GroupedLine[];
  owner: string;
  total_price_kurus: number;
  discountPercent?: number;
  payment_flow?: readonly { payed_products: readonly PrintLine[] }[];
}

const CANCELED = 3;
const BARE = { bare: true } as const;
const extrasKey = (extras: readonly PrintExtra[] = []) =>
  extras.map((e) => `${e.name}:${e.priceKurus}`).sort().join(",");

/** Lines of the same name, note and extras as one group; cancelled lines are left out. */
export function groupLines(lines: readonly PrintLine[]): GroupedLine[] {
  const groups = new Map<string, GroupedLine>();
  for (const line of lines) {
    if (line.status === CANCELED) continue;
    const key = `${line.name}\u0000${line.note ?? ""}\u0000${extrasKey(line.extras)}`;
    const known = groups.get(key);
    if (known) {
      known.count += 1;
      known.totalKurus += line.priceKurus;
    } else {
      groups.set(key, { name: line.name, note: line.note ?? "", priceKurus: line.priceKurus, count: 1, totalKurus: line.priceKurus, extras: line.extras ?? [] });
    }
  }
  return [...groups.values()];
}

// The end joined in as one more line (its first line feed is the separator): no second copy of the whole text.
const CLOSE = END.slice(1);
const finish = (lines: readonly string[]) => [...lines, CLOSE].join("\n");

function itemLines(count: number, name: string, extras: readonly string[], note: string): string[] {
  const out = [`${quantity(count)}x ${clean(name)}`];
  if (extras.length > 0) out.push(`    Ekstra: ${extras.map(clean).join(", ")}`);
  if (note !== "") out.push(`    Not: ${clean(note)}`);
  return out;
}

function ticket(table: string, note: string, items: string[][], staff: string, at: Date): string {
  return finish([
    "",
    `----- ${note !== "" ? "EK SIPARIS" : "YENI SIPARIS"} -----`,
    `MASA NO: ${clean(table)}`,
    SEPARATOR,
    ...items.flat(),
    SEPARATOR,
    twoColumn(clean(staff), dateStamp(at)),
  ]);
}

/** A product's name as its receipt column holds it: cleaned, folded, cut to 24 characters. */
const receiptName = remembered((name) => {
  const text = firstChars(clean(name), 24);
  return { text, width: width(text) };
});

type ReceiptGroup = { name: string; count: number; priceKurus: number; totalKurus: number };

/** The rows of one currency: its texts and width taken once, not once per row; a few currencies are kept. */
const rowLayout = remembered((currency: string): ((g: ReceiptGroup) => string) => {
  const currencyWidth = width(currency);
  // An amount with its currency as a row prints it: the same prices and totals come back all day. Amounts are
  // ASCII, so a text's width is its length and the currency's width.
  const amountOf = remembered((kurus: number) => {
    const text = `${formatKurus(kurus, BARE)} ${currency}`;
    return { text, width: text.length - currency.length + currencyWidth };
  });
  return (g) => {
    const name = receiptName(g.name);
    const count = quantity(g.count);
    const price = amountOf(g.priceKurus);
    const total = amountOf(g.totalKurus);
    const gap = gapBetween(count.length + 3 + name.width, price.width + 3 + total.width);
    return `${count} x ${name.text}${spaces(gap)}${price.text}   ${total.text}`;
  };
}, 16);

/** The table's side of a receipt's foot, and the staff line: a restaurant prints for the same tables and staff. */
const tableLabel = remembered((table: string) => {
  const text = `Masa: ${clean(table)}`;
  return { text, width: width(text) };
});
const staffLine = remembered((owner: string) => `Yetkili: ${clean(owner)}`);

const RECEIPT_HEAD = twoColumn("Adet  Urun", "Birim   Toplam");

export interface ReceiptInput {
  table: string;
  check: PrintableCheck;
  currency?: string;
  at: Date;
}

export interface ZReportInput {
  doc: DocumentOf<"endday">;
  currency?: string;
  at: Date;
}

export const PAYMENT_LABELS = {
  cash: { label: "Nakit", lower: "nakit" },
  card: { label: "Kart", lower: "kart" },
  coupon: { label: "Kupon", lower: "kupon" },
  gift: { label: "İkram", lower: "ikram" },
  marketplace: { label: "Pazaryeri", lower: "pazaryeri" },
} as const;
export type PaymentMethod = keyof typeof PAYMENT_LABELS;

export const DOCUMENT_LAYOUTS = {
  orderTicket(i: { table: string; lines: readonly PrintLine[]; staff: string; note?: string; at: Date }): string {
    const items = groupLines(i.lines).map((g) => itemLines(g.count, g.name, g.extras.map((e) => e.name), g.note));
    return ticket(i.table, i.note ?? "", items, i.staff, i.at);
  },

  kitchenTicket(i: { ticket: DocumentOf<"kitchen_tickets">; at: Date }): string {
    const t = i.ticket;
    const items = t.items.map((it) => itemLines(it.quantity, it.name, it.extras ?? [], it.note ?? ""));
    return ticket(t.tableName, t.note ?? "", items, t.owner, i.at);
  },

  receipt(i: ReceiptInput): string {
    const c = i.check;
    const cur = i.currency ?? "TL";
    const row = rowLayout(cur);
    // One list of lines, appended to: the receipt is the document printed most.
    const lines = ["", "----- ODEME FISI -----", RECEIPT_HEAD, SEPARATOR];
    for (const g of c.lines ?? groupLines(c.products)) lines.push(row(g));
    lines.push(SEPARATOR);
    const paid = (c.payment_flow ?? []).flatMap((p) => p.payed_products);
    if (paid.length > 0) {
      lines.push("Odenen Urunler", SEPARATOR);
      for (const g of groupLines(paid)) lines.push(row(g));
      lines.push(SEPARATOR);
    }
    const table = tableLabel(i.table);
    // The stamp is ASCII: its width is its length.
    const stamp = dateStamp(i.at);
    lines.push(table.text + spaces(gapBetween(table.width, stamp.length)) + stamp, staffLine(c.owner), SEPARATOR);
    const total = c.total_price_kurus;
    const p = c.discountPercent;
    if (p === undefined) lines.push("", twoColumn("Toplam:", amount(total, cur), 2));
    else {
      lines.push(
        twoColumn("Hesap Toplam:", amount(total, cur)),
        twoColumn(`${p}% Indirim Tutari:`, amount(percentOf(total, p), cur)),
        "",
        twoColumn("Son Toplam:", amount(total - percentOf(total, p), cur), 2),
      );
    }
    lines.push("", SEPARATOR, "Mali degeri yoktur.", "Tesekkurler", CLOSE);
    return lines.join("\n");
  },

  partialPaymentSlip(i: {
    table: string;
    check: PrintableCheck;
    payment: { method: PaymentMethod; amountKurus: number };
    remainingKurus: number;
    currency?: string;
    at: Date;
  }): string {
    const cur = i.currency ?? "TL";
    return finish([
      "",
      "----- KISMI ODEME FISI -----",
      twoColumn(`Masa: ${clean(i.table)}`, dateStamp(i.at)),
      SEPARATOR,
      twoColumn("Odeme Yontemi:", PAYMENT_LABELS[i.payment.method].lower),
      twoColumn("Odenen Tutar:", amount(i.payment.amountKurus, cur), 2),
      SEPARATOR,
      twoColumn("Hesap Toplam:", amount(i.check.total_price_kurus, cur)),
      twoColumn("Kalan Bakiye:", amount(i.remainingKurus, cur)),
      SEPARATOR,
      `Yetkili: ${clean(i.check.owner)}`,
    ]);
  },

  cancellationSlip(i: { table: string; product: string; reason: string; staff: string; at: Date }): string {
    return finish([
      "",
      "-----IPTAL!-----",
      `Masa No: ${clean(i.table)}`,
      SEPARATOR,
      i.product !== "" ? clean(i.product) : "Urun",
      `Sebep: ${clean(i.reason)}`,
      SEPARATOR,
      twoColumn(clean(i.staff), dateStamp(i.at)),
    ]);
  },

  testPage(i: { printer: string; at: Date }): string {
    const name = clean(i.printer);
    return finish([
      "",
      twoColumn("---SINAMA YAZDIRMA---", "TEST"),
      SEPARATOR,
      "Bu bir sinama sayfasidir.",
      "Yazici baglantisi test ediliyor.",
      name,
      SEPARATOR,
      twoColumn(name, dateStamp(i.at)),
    ]);
  },

  plainReport(i: { title: string; rows: readonly { label: string; value: string }[]; at: Date }): string {
    return finish([
      "",
      clean(i.title),
      dateStamp(i.at),
      SEPARATOR,
      ...i.rows.map((r) => twoColumn(clean(r.label), clean(r.value))),
      SEPARATOR,
    ]);
  },

  zReport({ doc: d, currency, at }: ZReportInput): string {
    const cur = currency ?? "TL";
    const money = (label: string, kurus: number) => twoColumn(label, amount(kurus, cur));
    const bare = (kurus: number) => formatKurus(kurus, { bare: true });
    const vat = d.vat_breakdown ?? [];
    return finish([
      "",
      "----- Z-RAPORU (GUN SONU) -----",
      dateStamp(at),
      SEPARATOR,
      money("Nakit:", d.cash_total_kurus),
      money("Kart:", d.card_total_kurus),
      money("Kupon:", d.coupon_total_kurus),
      ...(d.marketplace_total_kurus !== undefined ? [money("Pazaryeri:", d.marketplace_total_kurus)] : []),
      money("Ikram:", d.free_total_kurus),
      SEPARATOR,
      twoColumn("Toplam Ciro:", amount(d.total_income_kurus, cur), 2),
      SEPARATOR,
      money("Indirim Toplam:", d.discount_total_kurus),
      money("Iptal/Ikram Satir:", d.canceled_total_kurus),
      twoColumn("Hesap Sayisi:", String(d.check_count)),
      SEPARATOR,
      money("Kasa Geliri:", d.incomes_kurus),
      money("Kasa Gideri:", d.outcomes_kurus),
      ...(vat.length > 0
        ? [SEPARATOR, "KDV Dokumu", ...vat.map((v) => twoColumn(`%${v.rate} Matrah/KDV:`, `${bare(v.netKurus)}/${bare(v.vatKurus)} ${cur}`))]
        : []),
      ...(d.tips !== undefined
        ? [
            SEPARATOR,
            "Bahsis (ciroya dahil degil)",
            money("Nakit Bahsis:", d.tips.cashKurus),
            money("Kart Bahsis:", d.tips.cardKurus),
            money("Online Bahsis:", d.tips.onlineKurus),
          ]
        : []),
      "",
      SEPARATOR,
      "Mali degeri yoktur.",
    ]);
  },

  qrCardText(i: { heading: string; address: string; staff: string; at: Date }): string {
    return qrHeading(i.heading) + qrRest(i) + END;
  },
} as const;

/** The QR card's heading part, printed above the image. */
export const qrHeading = (heading: string) => `\nOnline Siparis - ${clean(heading)}\n`;
/** The QR card's text below the heading, without its end. */
export function qrRest(i: { address: string; staff: string; at: Date }): string {
  return [
    SEPARATOR,
    `QR: ${clean(i.address)}`,
    "",
    "1. QR Kodu Okut",
    "2. Siparisi Ver",
    "3. Temassiz Ode",
    SEPARATOR,
    twoColumn(clean(i.staff), dateStamp(i.at)),
  ].join("\n");
}
