// The chart library ships no types of its own; the host types what it uses.
declare module "chart.js" {
  const Chart: unknown;
  export default Chart;
}
