// @ts-check
// The page's side of the bridge: runs in the top frame before any of the page's scripts. The handler object is
// captured here so that page code replacing window.webkit later changes nothing. Embedded into the shell at
// build time and loaded as it stands by the front end's end-to-end bench; typed against the front end's own
// description of it.
/** @typedef {import("../../ui/src/infrastructure/bridge/shell-ipc").ShellIpc} ShellIpc */
/** @typedef {import("../../ui/src/infrastructure/bridge/shell-ipc").ShellEvent} ShellEvent */
/** @typedef {{ ok: true, value: unknown } | { ok: false, error: unknown }} ShellReply */
/** @typedef {{ postMessage(message: object): Promise<ShellReply | null | undefined> }} MessageHandler */
(function () {
  'use strict';
  /** @type {MessageHandler} */
  const handler = /** @type {any} */ (window).webkit.messageHandlers.tezgaro;
  /** @type {Map<string, Map<number, (event: ShellEvent) => void>>} */
  const listeners = new Map();
  let nextId = 1;
  /** @param {object} message */
  function send(message) {
    return handler.postMessage(message).then(function (reply) {
      if (reply && reply.ok) return reply.value;
      throw reply ? reply.error : 'no reply';
    });
  }
  /** @param {Record<string, unknown> | undefined} args */
  function payloadOf(args) { return args === undefined ? {} : args; }
  /** @type {ShellIpc} */
  const methods = {
    invoke: function (cmd, args) { return send({ kind: 'invoke', cmd: String(cmd), args: payloadOf(args) }); },
    call: function (facility, operation, args) {
      return send({ kind: 'call', facility: String(facility), operation: String(operation), args: payloadOf(args) });
    },
    listen: function (name, callback) {
      const id = nextId++;
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, new Map());
      listeners.get(key)?.set(id, callback);
      return Promise.resolve(function () {
        const set = listeners.get(key);
        if (set) set.delete(id);
      });
    },
  };
  const ipc = Object.freeze(methods);
  /**
   * @param {string} name
   * @param {string} payloadText
   */
  function deliver(name, payloadText) {
    const set = listeners.get(name);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const [id, callback] of Array.from(set)) {
      try { callback({ event: name, id: id, payload: payload }); } catch (e) { console.error(e); }
    }
  }
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__TEZGARO_SHELL__', Object.assign({ value: true }, fixed));
  Object.defineProperty(window, '__TEZGARO_IPC__', Object.assign({ value: ipc }, fixed));
  Object.defineProperty(window, '__TEZGARO_DELIVER__', Object.assign({ value: deliver }, fixed));
})();
