// The updater module of the page API: attaches itself to `PageShellApi` when
// the core script has defined it.
(function () {
  'use strict';
  const api = globalThis.PageShellApi;
  if (!api || api.updater) return;
  Object.defineProperty(api, 'updater', {
    value: Object.freeze({
      check: function () {
        return api.invoke('plugin:updater|check', {});
      },
    }),
    enumerable: true,
  });
})();
