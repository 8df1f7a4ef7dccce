import type { Plugin } from "vite";

export function themeSheet(packagePath: string): string;
export function themes(): Plugin;
