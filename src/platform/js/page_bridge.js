// The platform's own start script of every page view's main frame. It sits on
// the backend's transport (__TALVION_IPC__) and the labels the platform puts
// in front of it (__TALVION_LABELS__), and defines __TALVION_INTERNALS__: the
// page's window and page-view labels, command calls and the table of page
// callbacks that native code runs by number.
(function () {
  'use strict';
  if (globalThis.__TALVION_INTERNALS__) return;
  const labels = globalThis.__TALVION_LABELS__ || {};
  const ipc = globalThis.__TALVION_IPC__;
  const callbacks = new Map();
  let nextCallback = 1;

  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn: fn, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, payload) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(payload);
  }

  // One event for several listeners of this page: each callback gets
  // {event, id, payload}, the payload being the one value delivered.
  function runEvent(event, payload, listeners) {
    for (const [handler, id] of listeners) {
      runCallback(handler, { event: event, id: id, payload: payload });
    }
  }

  // The backend's transport hands this page's event deliveries here.
  if (ipc && typeof ipc.receive === 'function') ipc.receive(runEvent);

  // Arguments left out are sent as none; the native side reads none as the
  // empty record.
  function invoke(key, args) {
    if (!ipc || typeof ipc.post !== 'function') {
      return Promise.reject('the native transport is missing');
    }
    return ipc.post(key, args);
  }

  Object.defineProperty(globalThis, '__TALVION_INTERNALS__', {
    value: Object.freeze({
      windowLabel: labels.window,
      webviewLabel: labels.webview,
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback,
      runEvent: runEvent,
    }),
  });
})();
