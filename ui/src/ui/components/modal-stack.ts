// The open dialogs, topmost last: Escape acts on the topmost only.
const stack: symbol[] = [];

export function pushModal(): symbol {
  const id = Symbol("modal");
  stack.push(id);
  return id;
}

export function popModal(id: symbol): void {
  const at = stack.indexOf(id);
  if (at >= 0) stack.splice(at, 1);
}

export const isTopmost = (id: symbol): boolean => stack[stack.length - 1] === id;
