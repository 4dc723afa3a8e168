// The window-state module of the page API: attaches itself to `PageShellApi`
// when the core script has defined it.
(function () {
  'use strict';
  const api = globalThis.PageShellApi;
  if (!api || api.windowState) return;
  Object.defineProperty(api, 'windowState', {
    value: Object.freeze({
      saveWindowState: function (flags) {
        return api.invoke('plugin:window-state|save_window_state', { flags: flags });
      },
      restoreStateCurrent: function (flags) {
        return api.invoke('plugin:window-state|restore_state', {
          label: api.currentWindow().label,
          flags: flags,
        });
      },
      restoreState: function (label, flags) {
        return api.invoke('plugin:window-state|restore_state', { label: label, flags: flags });
      },
      filename: function () {
        return api.invoke('plugin:window-state|filename', {});
      },
    }),
    enumerable: true,
  });
})();
