import { afterEach, describe, expect, it } from "vitest";
import { Observable } from "../observable";
import { setSwallowedSink } from "../swallowed";

afterEach(() => setSwallowedSink(null));

describe("observable", () => {
  it("publishes only values its equality finds new", () => {
    const seen: unknown[] = [];
    const list = [1];
    const byIdentity = new Observable<readonly number[]>(list);
    byIdentity.subscribe((v) => seen.push(v));
    byIdentity.set(list);
    byIdentity.set([1]);
    expect(seen).toEqual([[1], [1]]);

    const byLength = new Observable<readonly number[]>([], (a, b) => a.length === b.length);
    const lengths: number[] = [];
    byLength.subscribe((v) => lengths.push(v.length));
    byLength.set([]);
    byLength.set([2]);
    byLength.update((v) => [...v, 3]);
    expect(lengths).toEqual([0, 1, 2]);
    expect(byLength.get()).toEqual([2, 3]);
  });

  it("tells every subscriber though one throws, goes on, and reports the failure", () => {
    const reported: unknown[] = [];
    setSwallowedSink((site, e) => reported.push([site, e]));
    const value = new Observable(0);
    const heard: number[] = [];
    const boom = new Error("ekran");
    value.subscribe((v) => {
      if (v === 1) throw boom;
    });
    value.subscribe((v) => heard.push(v));
    expect(() => value.set(1)).not.toThrow();
    value.set(2);
    expect(heard).toEqual([0, 1, 2]);
    expect(reported).toEqual([["observable.subscriber", boom]]);
  });

  it("keeps a failure reported before the log is installed and hands it on then", () => {
    setSwallowedSink(null);
    const value = new Observable(0);
    value.subscribe((v) => {
      if (v === 1) throw new Error("ekran");
    });
    value.set(1);
    const reported: unknown[] = [];
    setSwallowedSink((site, e) => reported.push([site, (e as Error).message]));
    expect(reported).toEqual([["observable.subscriber", "ekran"]]);
  });

  it("leaves a subscriber whose first run throws unsubscribed, the failure its caller's", () => {
    const value = new Observable(0);
    let calls = 0;
    expect(() =>
      value.subscribe(() => {
        calls++;
        throw new Error("ilk");
      }),
    ).toThrow("ilk");
    value.set(1);
    expect(calls).toBe(1);
  });
});
