// The navigation bar's printer indicator: the last print's health as a colour and a title.
import type { PrinterHealth } from "../../services/printing";
import { Observable, type Readable } from "../../shared/observable";

export interface PrinterIndicator {
  className: string;
  title: string;
}

export function printerIndicator(h: PrinterHealth): PrinterIndicator {
  if (h.state === "ok") return { className: "text-success", title: "Yazıcı: son basım başarılı" };
  if (h.state === "error") return { className: "text-danger", title: `Yazıcı: son basım başarısız — ${h.message}` };
  return { className: "text-white-50", title: "Yazıcı: bu oturumda henüz basım yok" };
}

export class PrinterStatusUi {
  readonly indicator = new Observable<PrinterIndicator>(printerIndicator({ state: "unknown" }));

  constructor(health: Readable<PrinterHealth>) {
    health.subscribe((h) => this.indicator.set(printerIndicator(h)));
  }
}
