// Which printers' tickets this display shows: asked once when the restaurant has more than one printer.
import type { KitchenGateway } from "./gateway";
import type { SettingsStore } from "./storage";
import { Store } from "./store";

export const ALL_STATIONS = "Tümü";

export interface StationState {
  printers: readonly string[];
  /** The chosen names, or null when never chosen. */
  selected: readonly string[] | null;
  loaded: boolean;
  label: string;
  needsChoice: boolean;
}

function derive(printers: readonly string[], selected: readonly string[] | null, loaded: boolean): StationState {
  return {
    printers,
    selected,
    loaded,
    label: selected && selected.length > 0 ? selected.join(", ") : ALL_STATIONS,
    needsChoice: loaded && selected === null && printers.length > 1,
  };
}

export class StationController extends Store<StationState> {
  private readonly listeners = new Set<(filter: readonly string[] | undefined) => void>();

  constructor(
    private readonly gateway: Pick<KitchenGateway, "listPrinters">,
    private readonly settings: Pick<SettingsStore, "loadStation" | "saveStation">,
    private readonly onError: (error: unknown) => void,
  ) {
    super(derive([], settings.loadStation(), false));
  }

  async load(): Promise<void> {
    let printers = this.get().printers;
    try {
      printers = await this.gateway.listPrinters();
    } catch (e) {
      this.onError(e);
    }
    const s = this.get();
    this.set(derive(printers, s.selected, true));
  }

  choose(names: readonly string[]): void {
    const selected = [...names];
    this.settings.saveStation(selected);
    const s = this.get();
    this.set(derive(s.printers, selected, s.loaded));
    const filter = this.filter();
    for (const run of [...this.listeners]) run(filter);
  }

  filter(): readonly string[] | undefined {
    const selected = this.get().selected;
    return selected && selected.length > 0 ? selected : undefined;
  }

  onChange(run: (filter: readonly string[] | undefined) => void): () => void {
    this.listeners.add(run);
    return () => void this.listeners.delete(run);
  }
}
