// Notification module of PageShellApi: the three notification operations,
// thin layers over the page's Notification object that the notification
// facility's page script puts in place.
(function () {
  'use strict';
  const api = window.PageShellApi;
  if (!api) return;

  // The permission state answers in the page once it is decided; only while
  // it is "default" is the native side asked (true, false or null).
  function page_notification_permitted() {
    const state = window.Notification.permission;
    if (state !== 'default') return Promise.resolve(state === 'granted');
    return api.invoke('plugin:notification|is_permission_granted');
  }

  function page_request_notification_permission() {
    return window.Notification.requestPermission();
  }

  // A text is a title alone; a record gives its title and is itself the
  // options. Nothing is given back.
  function page_send_notification(notification) {
    if (typeof notification === 'string') {
      window.Notification(notification);
    } else {
      window.Notification(notification.title, notification);
    }
  }

  api.notification = Object.freeze({
    page_notification_permitted: page_notification_permitted,
    page_request_notification_permission: page_request_notification_permission,
    page_send_notification: page_send_notification,
  });
})();
