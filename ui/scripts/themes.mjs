// The page's three theme style sheets under /themes/, made at build time from the installed packages: dark.css
// is Bootstrap 5.3 with the Bootswatch "Superhero" theme, mock-animate.css is animate.css; mock-style.css, our
// own, is in public/themes. The page loads nothing from outside the program, so the theme's web-font import is
// dropped (the brand faces come from mock-style.css) and any other outside address stops the build.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const SHEETS = {
  "themes/dark.css": "bootswatch/dist/superhero/bootstrap.min.css",
  "themes/mock-animate.css": "animate.css/animate.min.css",
};
const REMOTE_IMPORT = /@import url\((["']?)https?:\/\/[^)]*\1\);?/g;
const SOURCE_MAP = /\/\*# sourceMappingURL=[^*]*\*\/\s*$/;

export function themeSheet(packagePath) {
  const css = readFileSync(require.resolve(packagePath), "utf8").replace(REMOTE_IMPORT, "").replace(SOURCE_MAP, "");
  const outside = /url\((["']?)(https?:)?\/\/[^)]*\)/.exec(css);
  if (outside) throw new Error(`${packagePath} still loads from outside the program: ${outside[0]}`);
  return css;
}

/** Vite plugin: emits the theme sheets into the build (and serves them under `vite` / `vite preview`'s dev server). */
export function themes() {
  return {
    name: "tezgaro-themes",
    generateBundle() {
      for (const [fileName, packagePath] of Object.entries(SHEETS)) {
        this.emitFile({ type: "asset", fileName, source: themeSheet(packagePath) });
      }
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const packagePath = SHEETS[(req.url ?? "").replace(/^\//, "").split("?")[0]];
        if (!packagePath) return next();
        res.setHeader("content-type", "text/css");
        res.end(themeSheet(packagePath));
      });
    },
  };
}
