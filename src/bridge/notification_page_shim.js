// Page script of the notification facility: replaces the page's standard
// Notification object with one that sends native notifications through the
// command bridge, and keeps the document's notification permission state.
(function () {
  'use strict';

  // "true" where the Windows rules apply: the permission state then comes
  // from the page alone at load.
  const WINDOWS = __TEMPLATE_windows__;

  let permission = 'default';

  // The platform's command bridge, whose start script runs before this one.
  function send(command, args) {
    return window.__TALVION_INTERNALS__.invoke(command, args);
  }

  function ignore() {}

  // Called as a constructor or as a plain function: sends the notification
  // without waiting for it; the permission state is not consulted, and the
  // send's answer and failure are not looked at (a failed send stays an
  // unhandled rejection in the page).
  function Notification(title, options) {
    // Only a missing options argument becomes a new record; anything else
    // given is sent as it is, and the native side judges it.
    let record = options === undefined ? {} : options;
    if (record !== null && (typeof record === 'object' || typeof record === 'function')) {
      try {
        record.title = title;
      } catch (e) {
        // A frozen record refuses the title; handled below.
      }
      if (!Object.is(record.title, title)) {
        // The caller's record is frozen already (for instance by an earlier
        // notification): send a copy that carries this title instead.
        record = Object.assign({}, record, { title: title });
      }
      Object.freeze(record);
    }
    send('plugin:notification|notify', { options: record });
  }

  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    get: function () {
      return permission;
    },
    set: function () {
      throw new Error('Readonly property');
    },
  });

  Notification.requestPermission = function () {
    return send('plugin:notification|request_permission').then(function (answer) {
      permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
      return answer;
    });
  };

  Object.defineProperty(window, 'Notification', {
    value: Notification,
    writable: true,
    configurable: true,
    enumerable: false,
  });

  // Right after this script, before the page's own scripts.
  Promise.resolve().then(function () {
    if (WINDOWS) {
      permission = permission === 'granted' ? 'granted' : 'denied';
      return undefined;
    }
    return send('plugin:notification|is_permission_granted').then(function (granted) {
      permission = granted === true ? 'granted' : granted === false ? 'denied' : 'default';
    });
  }).catch(ignore);
})();
