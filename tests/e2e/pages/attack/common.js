// Shared by every page of the attack table (tests/e2e/bridge_attack_test.py):
// reports go to the dashboard server from any origin. The test serves it
// inline in each page, with the run's settings (ATTACK_CONFIG) in front;
// opened from this folder in a browser, the defaults below stand.
const CONFIG = globalThis.ATTACK_CONFIG || {
  foreign: 'http://127.0.0.1:8082', sameSite: 'http://localhost:8082',
  pageCalls: 100000, posts: 250000, reloads: 20, leakRounds: 6,
};
const REPORT = 'http://localhost:8081/report';
const FOREIGN = CONFIG.foreign;
function report(record) {
  return fetch(REPORT, {method: 'POST', mode: 'no-cors', body: JSON.stringify(record)});
}
function sleep(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }
function settle(promise) {
  return Promise.resolve(promise).then(
    function (value) { return 'answered: ' + JSON.stringify(value); },
    function (error) { return 'refused: ' + String(error); });
}
function attempt(fn) {
  try { return settle(fn()); } catch (error) { return Promise.resolve('failed: ' + String(error)); }
}
// A text the platform's page script hands the native side as it is, to
// reach it with what JSON.stringify cannot make; resolves with its answer.
function raw(id, body) {
  return new Promise(function (done) {
    document.addEventListener('talvion-ipc-answer', function hear(event) {
      const line = event.detail.split('\n').find(function (l) { return l.startsWith(id + ':'); });
      if (line === undefined) return;
      document.removeEventListener('talvion-ipc-answer', hear);
      done(JSON.parse(line.slice(id.length + 1)));
    });
    document.dispatchEvent(new CustomEvent('talvion-ipc-call',
                                           {detail: id + ':' + body, cancelable: true}));
  });
}
// One cheap call after another until `done` is served; reports how each was
// answered.
async function probe(page, done) {
  const r = {page: page, calls: 0, answers: {}};
  while (!(await fetch(done, {cache: 'no-store'})).ok) {
    const answer = await settle(PageShellApi.invoke('plugin:app|name', {}));
    r.calls++;
    r.answers[answer] = (r.answers[answer] || 0) + 1;
    await sleep(20);
  }
  return report(r);
}
function nested(depth) {
  let value = 0;
  for (let i = 0; i < depth; i++) value = [value];
  return value;
}
const NOTIFY = {options: {title: 'intruder', body: 'stolen'}};
const WINDOW = {options: {label: 'intruder', url: FOREIGN + '/intruder'}};
