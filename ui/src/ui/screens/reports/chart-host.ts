// The one host of every report chart: the chart library is its own chunk, fetched when the first chart shows.
// A chart of the same type is updated in place; another type replaces it; a removed canvas destroys it.
import { PALETTE } from "../../../controllers/reports";
import { formatKurus } from "../../../domain/money/amounts";

export interface ChartConfig {
  type: "bar" | "line" | "pie" | "doughnut";
  data: { labels: string[]; datasets: Record<string, unknown>[] };
  options: Record<string, unknown>;
}
interface ChartInstance {
  config: { type: string };
  data: unknown;
  options: unknown;
  update(): void;
  destroy(): void;
}
type ChartConstructor = new (ctx: CanvasRenderingContext2D, config: ChartConfig) => ChartInstance;

let library: Promise<ChartConstructor> | null = null;
/** How many times the library was asked for: once per page. */
export const chartLoads = { count: 0 };

function loadChart(): Promise<ChartConstructor> {
  if (library === null) {
    chartLoads.count++;
    library = import("chart.js").then((m) => ((m as { default?: unknown }).default ?? m) as ChartConstructor);
    // A chunk that fails to load draws nothing; the next chart asks again.
    library.catch(() => (library = null));
  }
  return library;
}

const money = (v: number) => formatKurus(Number(v));
const moneyTick = (v: number) => formatKurus(Number(v), { omitZeroFraction: true });

/** The options every report chart shares; `money` shows values and the y axis as money. */
export function commonOptions(o: { money: boolean; yTick?: (v: number) => string }): Record<string, unknown> {
  const axis = (tick?: (v: number) => string) => [
    {
      ticks: { fontColor: PALETTE.axis, beginAtZero: true, ...(tick ? { callback: tick } : {}) },
      gridLines: { color: "rgba(255,255,255,0.15)", lineWidth: 0.5 },
    },
  ];
  return {
    responsive: true,
    maintainAspectRatio: false,
    animation: { duration: 900, easing: "easeOutQuart" },
    legend: { labels: { fontColor: PALETTE.legend, fontStyle: "bold" } },
    tooltips: {
      callbacks: {
        label: (item: { datasetIndex: number; yLabel: number; index: number }, data: { datasets: { label?: string; data: number[] }[] }) => {
          const set = data.datasets[item.datasetIndex];
          const value = set?.data[item.index] ?? item.yLabel;
          const text = o.money ? money(value) : String(value);
          return set?.label ? ` ${set.label}: ${text}` : ` ${text}`;
        },
      },
    },
    scales: { xAxes: axis(), yAxes: axis(o.yTick ?? (o.money ? moneyTick : undefined)) },
  };
}

/** A Svelte action on a canvas: draws its configuration and follows its changes. */
export function chart(canvas: HTMLCanvasElement, initial: ChartConfig) {
  let instance: ChartInstance | null = null;
  let removed = false;
  let latest = 0;
  const draw = async (config: ChartConfig) => {
    const mine = ++latest;
    let Chart: ChartConstructor;
    try {
      Chart = await loadChart();
    } catch {
      return;
    }
    // A removed canvas or a newer configuration that arrived while loading: nothing to draw here.
    if (removed || mine !== latest) return;
    if (instance !== null && instance.config.type === config.type) {
      instance.data = config.data;
      instance.options = config.options;
      instance.update();
      return;
    }
    instance?.destroy();
    instance = null;
    const ctx = canvas.getContext("2d");
    if (ctx === null) return;
    instance = new Chart(ctx, config);
  };
  void draw(initial);
  return {
    update: (config: ChartConfig) => void draw(config),
    destroy: () => {
      removed = true;
      instance?.destroy();
      instance = null;
    },
  };
}
