// Text files in the backups folder of the application's local data folder (the shell makes missing sub-folders
// before it writes). Names are checked here too: the folder is the only place the front end may write.
import type { BridgeTarget } from "../bridge";
import { WEB_ONLY_TEXT } from "../bridge";
import { normaliseError } from "../errors";
import type { ShellIpc } from "../bridge";

export interface BackupsFolder {
  write(name: string, text: string): Promise<void>;
  read(name: string): Promise<string>;
  exists(name: string): Promise<boolean>;
}

/** A relative name of plain segments: no absolute path, no "." or "..", no empty segment, no backslash. */
export function backupNameProblem(name: string): string | null {
  if (name === "") return "Yedek dosya adı boş";
  if (name.startsWith("/") || name.includes("\\") || /^[A-Za-z]:/.test(name)) return `Yedek dosya adı mutlak: ${name}`;
  const bad = name.split("/").find((s) => s === "" || s === "." || s === ".." || s.includes("\0"));
  return bad === undefined ? null : `Yedek dosya adı geçersiz: ${name}`;
}

function checked(name: string): string {
  const problem = backupNameProblem(name);
  if (problem !== null) throw new Error(problem);
  return name;
}

async function fsCall(ipc: ShellIpc | null, operation: string, args: Record<string, unknown>): Promise<unknown> {
  if (ipc === null) throw new Error(WEB_ONLY_TEXT);
  try {
    return await ipc.call("fs", operation, args);
  } catch (failure) {
    throw normaliseError(failure);
  }
}

export function nativeBackups(ipc: ShellIpc | null): BackupsFolder {
  return {
    async write(name, text) {
      await fsCall(ipc, "write_text_file", { path: checked(name), contents: text });
    },
    async read(name) {
      const text = await fsCall(ipc, "read_text_file", { path: checked(name) });
      return typeof text === "string" ? text : "";
    },
    async exists(name) {
      return (await fsCall(ipc, "exists", { path: checked(name) })) === true;
    },
  };
}

export const webBackups: BackupsFolder = {
  write: async () => {
    throw new Error(WEB_ONLY_TEXT);
  },
  read: async () => {
    throw new Error(WEB_ONLY_TEXT);
  },
  exists: async () => false,
};

export function backupsFolder(target: BridgeTarget): BackupsFolder {
  return target.kind === "shell" ? nativeBackups(target.ipc) : webBackups;
}
