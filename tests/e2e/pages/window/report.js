// Shared by the pages of the capability window tests
// (tests/e2e/bridge_window_test.py): reports go to the page's own server.
// The test serves it inline in each page, with the run's settings
// (WINDOW_TEST_CONFIG) in front; opened from this folder in a browser, the
// defaults below stand.
const CONFIG = globalThis.WINDOW_TEST_CONFIG || {
  foreignOrigin: 'http://127.0.0.1:8081', notifyTitle: 'Build finished', notifyBody: 'ok',
  earlyNotifications: 5, burstNotifications: 200, heldNotifications: 30,
};
function report(record) {
  return fetch('/report', {method: 'POST', body: JSON.stringify(record)});
}
function settle(promise) {
  return Promise.resolve(promise).then(
    function (value) {
      if (value && typeof value === 'object' && 'label' in value) {
        return {ok: 'window ' + value.label};
      }
      return {ok: value === undefined ? 'undefined' : value};
    },
    function (error) { return {refused: String(error)}; });
}
function sleep(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }
// Waits until the test serves `path` (a sign to go on), polling.
async function until_served(path) {
  for (let i = 0; i < 600; i++) {
    const go = await fetch(path).catch(function () { return null; });
    if (go && go.ok) return;
    await sleep(100);
  }
}
