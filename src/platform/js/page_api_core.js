// The core page API: defines the page global `PageShellApi` on top of the
// platform's bridge (__TALVION_INTERNALS__): command calls, page callbacks,
// page events, and windows by label.
(function () {
  'use strict';
  if (globalThis.PageShellApi) return;
  const internals = globalThis.__TALVION_INTERNALS__;
  if (!internals) return;

  function invoke(key, args) {
    return internals.invoke(key, args);
  }

  function transformCallback(fn, once) {
    return internals.transformCallback(fn, once === true);
  }

  function eventTarget(target) {
    if (target === undefined || target === null) return { kind: 'Any' };
    if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
    return target;
  }

  // The listeners this document registered. The native side drops them when
  // another document is shown; a document that the back/forward cache brings
  // back registers them again.
  const listening = new Set();

  async function register(entry) {
    entry.eventId = await invoke('plugin:event|listen', {
      event: entry.event,
      target: entry.target,
      handler: entry.handler,
    });
  }

  if (typeof globalThis.addEventListener === 'function') {
    globalThis.addEventListener('pageshow', function (event) {
      if (!event.persisted) return;
      for (const entry of listening) register(entry).catch(function () {});
    });
  }

  // Registers `handler` for `event`; resolves with a function that removes it.
  async function listen(event, handler, target) {
    const entry = { event: event, target: eventTarget(target), handler: transformCallback(handler, false) };
    listening.add(entry);
    try {
      await register(entry);
    } catch (error) {
      listening.delete(entry);
      internals.unregisterCallback(entry.handler);
      throw error;
    }
    return function unlisten() {
      listening.delete(entry);
      internals.unregisterCallback(entry.handler);
      return invoke('plugin:event|unlisten', { event: event, eventId: entry.eventId });
    };
  }

  function emit(event, payload) {
    const args = { event: event };
    if (payload !== undefined) args.payload = payload;
    return invoke('plugin:event|emit', args);
  }

  function emitTo(target, event, payload) {
    const args = { target: eventTarget(target), event: event };
    if (payload !== undefined) args.payload = payload;
    return invoke('plugin:event|emit_to', args);
  }

  // One window of the platform by its label. Making one creates nothing.
  class PageWindow {
    #created = [];
    #creationFailed = [];

    constructor(label) {
      Object.defineProperty(this, 'label', { value: label, enumerable: true });
    }

    setFocus() {
      return invoke('plugin:window|set_focus', { label: this.label });
    }

    setContentProtected(value) {
      return invoke('plugin:window|set_content_protected', {
        label: this.label,
        value: Boolean(value),
      });
    }

    // Called once, without a payload, when the creation command answered.
    onCreated(handler) {
      this.#created.push(handler);
    }

    // Called once with the error text when the creation command failed.
    onCreationFailed(handler) {
      this.#creationFailed.push(handler);
    }

    listen(event, handler) {
      return listen(event, handler, { kind: 'Window', label: this.label });
    }

    static _settle(window, ok, value) {
      const handlers = ok ? window.#created : window.#creationFailed;
      window.#created = [];
      window.#creationFailed = [];
      for (const handler of handlers) {
        if (ok) handler();
        else handler(value);
      }
    }
  }

  function currentWindow() {
    return new PageWindow(internals.windowLabel);
  }

  async function allWindows() {
    const labels = await invoke('plugin:window|get_all_windows', {});
    return labels.map(function (label) {
      return new PageWindow(label);
    });
  }

  async function findWindow(label) {
    const labels = await invoke('plugin:window|get_all_windows', {});
    const found = labels.find(function (other) {
      return other === label;
    });
    return found === undefined ? null : new PageWindow(found);
  }

  // Asks for a new window labelled `label`; gives its PageWindow at once.
  function createWindow(label, options) {
    const window = new PageWindow(label);
    const settings = Object.assign({}, options || {}, { label: label });
    invoke('plugin:webview|create_webview_window', { options: settings }).then(
      function () {
        PageWindow._settle(window, true);
      },
      function (error) {
        PageWindow._settle(window, false, error);
      },
    );
    return window;
  }

  Object.defineProperty(globalThis, 'PageShellApi', {
    value: {
      invoke: invoke,
      transformCallback: transformCallback,
      listen: listen,
      emit: emit,
      emitTo: emitTo,
      PageWindow: PageWindow,
      currentWindow: currentWindow,
      allWindows: allWindows,
      findWindow: findWindow,
      createWindow: createWindow,
    },
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
