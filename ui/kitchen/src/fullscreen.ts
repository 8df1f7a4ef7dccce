// A kitchen screen has no browser chrome to spare: the first touch or key asks for full screen again.

export function keepFullscreen(doc: Document = document, win: Window = window): void {
  const ask = () => {
    const standalone = win.matchMedia?.("(display-mode: fullscreen)").matches ?? false;
    if (doc.fullscreenElement || standalone) return;
    const root = doc.documentElement;
    if (typeof root.requestFullscreen !== "function") return;
    root.requestFullscreen({ navigationUI: "hide" }).catch(() => undefined);
  };
  win.addEventListener("click", ask, { capture: true });
  win.addEventListener("keydown", ask, { capture: true });
}
