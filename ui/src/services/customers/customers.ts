// The customers through the data gateway. A phone is stored as the number its digits make (a leading zero is
// lost, as the collection keeps an integer); caller ID and order entry look customers up by it.
import type { DocumentOf } from "../../domain/documents/registry";
import { changeFields, writeOrFail, type CatalogueGateway, type EnsureReport } from "../catalogue";

export type CustomerDoc = DocumentOf<"customers", "stored"> | DocumentOf<"customers">;

export interface CustomerInput {
  name: string;
  surname: string;
  phone_number: string | number;
  address: string;
}

export const CUSTOMER_TEXTS = {
  addFailed: "Müşteri eklenemedi.",
  updateFailed: "Müşteri güncellenemedi.",
  removeFailed: "Müşteri silinemedi.",
  reportFailed: "[report.ensure] müşteri raporu oluşturulamadı",
} as const;

/** The number the phone's digits make; 0 when there are none. Beyond a safe integer the write schema refuses it. */
export function phoneNumberOf(phone: string | number): number {
  const digits = String(phone).replace(/\D/g, "");
  return digits === "" ? 0 : Number(digits);
}

export const CUSTOMER_KIND_NEAR = 0;

export interface CustomersDeps {
  gateway: () => CatalogueGateway;
  nowMs: () => number;
  ensureReport?: EnsureReport | null;
  log: { warn(text: string, failure?: unknown): void };
}

export class Customers {
  constructor(private readonly d: CustomersDeps) {}

  list(): Promise<CustomerDoc[]> {
    return this.d.gateway().getAllData("customers");
  }

  async add(c: CustomerInput) {
    const fields = {
      name: c.name,
      surname: c.surname,
      phone_number: phoneNumberOf(c.phone_number),
      address: c.address,
      picture: "",
      type: CUSTOMER_KIND_NEAR,
      timestamp: this.d.nowMs(),
    };
    const doc = await writeOrFail(() => this.d.gateway().addData("customers", fields), CUSTOMER_TEXTS.addFailed);
    if (doc !== null && this.d.ensureReport) {
      try {
        await this.d.ensureReport("Customer", String(doc._id), `${c.name} ${c.surname}`.trim());
      } catch (e) {
        this.d.log.warn(CUSTOMER_TEXTS.reportFailed, e);
      }
    }
    return doc;
  }

  update(id: string, c: CustomerInput, base?: CustomerInput | null) {
    const fields = { name: c.name, surname: c.surname, phone_number: phoneNumberOf(c.phone_number), address: c.address };
    const baseFields = base ? { name: base.name, surname: base.surname, phone_number: phoneNumberOf(base.phone_number), address: base.address } : null;
    return writeOrFail(() => changeFields(this.d.gateway(), "customers", id, fields, baseFields), CUSTOMER_TEXTS.updateFailed);
  }

  async remove(id: string): Promise<void> {
    await writeOrFail(() => this.d.gateway().removeData("customers", id), CUSTOMER_TEXTS.removeFailed);
  }
}
