// The browser role's service worker, written into dist after `vite build`: Workbox precaches every file of the
// app (a revision only for files whose names carry no hash of their own), answers navigations with the cached
// index.html except under /api/, and a new version takes over at once (the page decides when to reload).
import { generateSW } from "workbox-build";
import { fileURLToPath } from "node:url";

const dist = fileURLToPath(new URL("../dist/", import.meta.url));

export const SERVICE_WORKER_OPTIONS = {
  globDirectory: dist,
  globPatterns: ["**/*.{html,js,css,svg,png,ico,ttf,woff,woff2,eot,webmanifest}"],
  swDest: `${dist}sw.js`,
  // Vite's hashed output: the name changes with the content, so the revision would say nothing new.
  dontCacheBustURLsMatching: /^assets\//,
  skipWaiting: true,
  clientsClaim: true,
  cleanupOutdatedCaches: true,
  navigateFallback: "/index.html",
  navigateFallbackDenylist: [/^\/api\//],
  // The app's largest script is well above Workbox's 2 MiB default only in debug builds; a file left out would
  // not start offline, so the limit is the whole app.
  maximumFileSizeToCacheInBytes: 16 * 1024 * 1024,
  sourcemap: false,
  mode: "production",
};

const { count, size, warnings } = await generateSW(SERVICE_WORKER_OPTIONS);
for (const warning of warnings) console.warn(`[sw] ${warning}`);
console.log(`[sw] sw.js: ${count} dosya önbelleğe alınır (${size} bayt)`);
