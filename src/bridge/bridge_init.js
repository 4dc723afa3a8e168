// Page capability script of the main window: defines the page global
// __corvane_os__, through which the dashboard asks for the shell's native
// abilities (screen-capture protection, notifications, the compact "focus"
// window and the inbound event channel). Everything but the global stays
// inside this function, which runs once per document.
(function () {
  'use strict';

  // A second run in the same document keeps the first definition.
  if (window.__corvane_os__) return;

  const FOCUS_WINDOW_LABEL = 'focus';
  const FOCUS_WINDOW_TITLE = 'Talvion';
  const INBOUND_EVENT = 'corvane-event';

  // --- Page-side operations over PageShellApi -----------------------------

  // PageShellApi is read at call time only, so the order of the start
  // scripts does not matter; without it every call throws at once.
  function shell_api() {
    const api = window.PageShellApi;
    if (!api) throw new TypeError('PageShellApi is not available in this page');
    return api;
  }

  function page_current_window() {
    return shell_api().currentWindow();
  }

  function page_set_content_protection(win, value) {
    return win.setContentProtected(value);
  }

  function page_find_window(label) {
    return shell_api().findWindow(label);
  }

  function page_focus_window(win) {
    return win.setFocus();
  }

  // A window by its label, without asking the platform whether it exists.
  function page_window(label) {
    return new (shell_api().PageWindow)(label);
  }

  // Gives the window at once; the creation's answer reaches it only as its
  // created or creation-failed notification.
  function page_create_window(label, settings) {
    return shell_api().createWindow(label, settings);
  }

  function page_on_window_created(win, handler) {
    win.onCreated(handler);
  }

  // The means of removing the listener is dropped: it stays until the
  // document goes.
  function page_listen_event(event, handler) {
    return shell_api().listen(event, handler, { kind: 'Any' });
  }

  function notification_module() {
    return shell_api().notification;
  }

  function page_notification_permitted() {
    return notification_module().page_notification_permitted();
  }

  function page_request_notification_permission() {
    return notification_module().page_request_notification_permission();
  }

  function page_send_notification(title, body) {
    notification_module().page_send_notification({ title: title, body: body });
  }

  // --- Capabilities -------------------------------------------------------

  // parseFloat for texts, the value itself otherwise; only finite numbers
  // above 0 are taken.
  function size_rule(value, fallback) {
    const n = typeof value === 'string' ? parseFloat(value) : value;
    return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : fallback;
  }

  function always_on_top_rule(value) {
    return !(value === false || value === 'false');
  }

  function screen_capture_protection(current, args) {
    return page_set_content_protection(current, Boolean(args[0]));
  }

  function open_window(args) {
    const url = new URL(String(args[0]), window.location.href).href;
    const options = args[1] ? args[1] : {};
    const always_on_top = always_on_top_rule(options.always_on_top);
    const lookup = page_find_window(FOCUS_WINDOW_LABEL);
    // The raise goes out in the same turn as the look-up, right behind it, so
    // raising an open focus window takes one round trip instead of two. The
    // platform takes the calls in order, so the look-up is still answered
    // first; when it finds no focus window, the raise's answer (a refusal
    // naming the missing window) is dropped.
    const raise = page_focus_window(page_window(FOCUS_WINDOW_LABEL));
    raise.catch(function () {});
    return lookup.then(function (existing) {
      if (existing) return raise;
      const settings = {
        url: url,
        title: FOCUS_WINDOW_TITLE,
        width: size_rule(options.width, 360),
        height: size_rule(options.height, 640),
        minWidth: 360,
        minHeight: 360,
        resizable: true,
        alwaysOnTop: always_on_top,
        focus: true,
        userAgent: window.navigator.userAgent,
      };
      const win = page_create_window(FOCUS_WINDOW_LABEL, settings);
      // A window created from a page gets no capability script, so it is
      // protected from here as soon as the platform has taken it on.
      page_on_window_created(win, function () {
        page_set_content_protection(win, true).catch(function () {});
      });
      return win;
    });
  }

  function notify(args) {
    const title = args[0];
    const body = args[1] ? args[1].body : undefined;
    return page_notification_permitted().then(function (permitted) {
      if (permitted) {
        page_send_notification(title, body);
        return undefined;
      }
      return page_request_notification_permission().then(function (answer) {
        if (answer === 'granted') page_send_notification(title, body);
        return undefined;
      });
    });
  }

  window.__corvane_os__ = {
    capabilities: { screen_capture_protection: true, notify: true, open_window: true },
    invoke: function (name, args) {
      const current = page_current_window();
      switch (name) {
        case 'screen_capture_protection':
          return screen_capture_protection(current, args);
        case 'open_window':
          return open_window(args);
        case 'notify':
          return notify(args);
        default:
          return Promise.resolve(undefined);
      }
    },
    onEvent: function (callback) {
      page_listen_event(INBOUND_EVENT, function (event) {
        callback(event.payload.name, event.payload.payload);
      }).catch(function () {});
    },
  };
})();
