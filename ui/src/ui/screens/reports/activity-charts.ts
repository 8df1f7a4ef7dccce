// The activity charts of the sales and activity sections, from the same last twelve points.
import { PALETTE, type ActivityPoint } from "../../../controllers/reports";
import { commonOptions, type ChartConfig } from "./chart-host";

export const ACTIVITY_EMPTY = "Henüz bir aktivite anlık görüntüsü kaydedilmedi (ilk otomatik kayıt açılış sonrası periyodik olarak alınır).";

export function activityChart(points: readonly ActivityPoint[], which: "both" | "sales" | "crowd"): ChartConfig {
  const labels = points.map((p) => p.time);
  const sales = (label: string, fill: string, liras: boolean) => ({
    label, data: points.map((p) => (liras ? p.average / 100 : p.average)), borderColor: PALETTE.blue, backgroundColor: fill, fill: true, lineTension: 0.4,
  });
  const crowd = (fill: string) => ({ label: "Doluluk Oranı (%)", data: points.map((p) => Math.round(p.fill)), borderColor: PALETTE.yellow, backgroundColor: fill, fill: true, lineTension: 0.4 });
  if (which === "both") return { type: "line", data: { labels, datasets: [sales("Gelir Endeksi (TL)", PALETTE.blueFill, true), crowd(PALETTE.yellowFill)] }, options: commonOptions({ money: false }) };
  if (which === "sales") return { type: "line", data: { labels, datasets: [sales("Gelir Endeksi", PALETTE.blueFill25, false)] }, options: commonOptions({ money: true }) };
  return { type: "line", data: { labels, datasets: [crowd(PALETTE.yellowFill25)] }, options: commonOptions({ money: false, yTick: (v) => `%${v}` }) };
}
