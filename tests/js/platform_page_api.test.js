// The platform's page scripts (bridge, core API, updater and window-state
// modules) in a vm context over a fake transport.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = process.env.TALVION_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const script = (name) => fs.readFileSync(path.join(ROOT, 'src/platform/js', name), 'utf8');

// A page whose transport answers from `answers` ({key: value or fn(args)});
// a thrown error becomes the rejection text.
function page({ answers = {}, scripts = ['page_bridge.js', 'page_api_core.js'], ipc = true } = {}) {
  const calls = [];
  const shown = [];  // the page's pageshow listeners
  const context = {
    addEventListener: (type, listener) => type === 'pageshow' && shown.push(listener),
  };
  vm.createContext(context);
  if (ipc) {
    context.__TALVION_IPC__ = {
      post(key, args) {
        // As the transport carries them: arguments left out arrive as null.
        calls.push({ key, args: JSON.parse(JSON.stringify([args]))[0] });
        const answer = answers[key];
        try {
          return Promise.resolve(typeof answer === 'function' ? answer(args) : answer ?? null);
        } catch (error) {
          return Promise.reject(String(error));
        }
      },
    };
  }
  context.__TALVION_LABELS__ = { window: 'main', webview: 'main' };
  const run = (text) => vm.runInContext(text, context);
  for (const name of scripts) run(script(name));
  const pageshow = (persisted) => shown.forEach((listener) => listener({ persisted }));
  return { api: context.PageShellApi, internals: context.__TALVION_INTERNALS__, calls, run, pageshow };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

test('invoke sends the key and record and rejects with the error text', async () => {
  const p = page({
    answers: {
      'plugin:app|version': '0.1.0',
      'plugin:window|close': () => {
        throw 'Command plugin:window|close not allowed by ACL';
      },
    },
  });
  assert.equal(await p.api.invoke('plugin:app|version'), '0.1.0');
  await assert.rejects(p.api.invoke('plugin:window|close', { label: 'main' }), (e) => {
    assert.equal(e, 'Command plugin:window|close not allowed by ACL');
    return true;
  });
  assert.deepEqual(p.calls, [
    { key: 'plugin:app|version', args: null },
    { key: 'plugin:window|close', args: { label: 'main' } },
  ]);
});

test('without a transport every call rejects and nothing is thrown', async () => {
  const p = page({ ipc: false });
  await assert.rejects(p.api.invoke('plugin:app|version'), /transport is missing/);
});

test('listen registers a page callback that native code runs by number', async () => {
  const p = page({ answers: { 'plugin:event|listen': 17 } });
  const seen = [];
  const unlisten = await p.api.listen('corvane-event', (event) => seen.push(event));
  const sent = p.calls[0];
  assert.deepEqual(sent.args.target, { kind: 'Any' });
  assert.equal(sent.args.event, 'corvane-event');
  const record = { event: 'corvane-event', id: 17, payload: { name: 'n', payload: 1 } };
  p.internals.runCallback(sent.args.handler, record);
  p.internals.runCallback(sent.args.handler, record);
  assert.deepEqual(JSON.parse(JSON.stringify(seen)), [record, record]);

  await unlisten();
  assert.deepEqual(p.calls[1], {
    key: 'plugin:event|unlisten',
    args: { event: 'corvane-event', eventId: 17 },
  });
  p.internals.runCallback(sent.args.handler, record);
  assert.equal(seen.length, 2, 'an unlistened callback is gone');
});

test('a page back from the back/forward cache registers its listeners again', async () => {
  let next = 1;
  const p = page({ answers: { 'plugin:event|listen': () => next++ } });
  const unlisten = await p.api.listen('corvane-event', () => {});
  await p.api.listen('other', () => {}, 'main');
  p.pageshow(false);
  assert.equal(p.calls.length, 2, 'a fresh load has registered them already');
  p.pageshow(true);
  await tick();
  assert.deepEqual(p.calls.slice(2), p.calls.slice(0, 2));
  // The listener removed is not registered again; the removal names the
  // number the native side gave last.
  await unlisten();
  assert.deepEqual(p.calls[4].args, { event: 'corvane-event', eventId: 3 });
  p.pageshow(true);
  await tick();
  assert.deepEqual(p.calls.slice(5), [p.calls[1]]);
  // One event reaches all its page's callbacks, each with its own number.
  const seen = [];
  p.internals.runEvent('e', { x: 1 }, [[p.internals.transformCallback((r) => seen.push(r)), 7]]);
  assert.deepEqual(JSON.parse(JSON.stringify(seen)), [{ event: 'e', id: 7, payload: { x: 1 } }]);
});

test('a refused listen leaves no callback behind', async () => {
  const p = page({
    answers: {
      'plugin:event|listen': () => {
        throw 'refused';
      },
    },
  });
  let called = false;
  await assert.rejects(p.api.listen('corvane-event', () => (called = true)));
  p.internals.runCallback(p.calls[0].args.handler, {});
  assert.equal(called, false);
});

test('windows by label: current, exact look-up, focus and protection commands', async () => {
  const p = page({ answers: { 'plugin:window|get_all_windows': ['main', 'focus'] } });
  assert.equal(p.api.currentWindow().label, 'main');
  assert.equal(p.calls.length, 0, 'the current window needs no command');
  for (const [label, found] of [['focus', true], ['Focus', false], ['focus ', false]]) {
    const w = await p.api.findWindow(label);
    assert.equal(w === null ? null : w.label, found ? label : null, label);
  }
  const focus = await p.api.findWindow('focus');
  await focus.setFocus();
  await focus.setContentProtected(1);
  assert.deepEqual(p.calls.slice(-2), [
    { key: 'plugin:window|set_focus', args: { label: 'focus' } },
    { key: 'plugin:window|set_content_protected', args: { label: 'focus', value: true } },
  ]);
});

test('createWindow answers at once and notifies created or creation-failed', async () => {
  const taken = new Set();
  const p = page({
    answers: {
      'plugin:webview|create_webview_window': ({ options }) => {
        if (taken.has(options.label)) throw `a window with the label "${options.label}" already exists`;
        taken.add(options.label);
        return null;
      },
    },
  });
  const events = [];
  const first = p.api.createWindow('focus', { url: 'https://a.example/focus', width: 360 });
  const second = p.api.createWindow('focus', { url: 'https://a.example/focus' });
  assert.equal(first.label, 'focus');
  first.onCreated(() => events.push('first created'));
  first.onCreationFailed(() => events.push('first failed'));
  second.onCreated(() => events.push('second created'));
  second.onCreationFailed((error) => events.push(`second failed: ${error}`));
  await tick();
  assert.deepEqual(events, [
    'first created',
    'second failed: a window with the label "focus" already exists',
  ]);
  assert.deepEqual(p.calls[0].args, {
    options: { url: 'https://a.example/focus', width: 360, label: 'focus' },
  });
});

test('modules attach only to an existing PageShellApi; a second run keeps the first', () => {
  const modules = ['page_api_updater.js', 'page_api_window_state.js'];
  const bare = page({ scripts: ['page_bridge.js', ...modules] });
  assert.equal(bare.api, undefined);

  const full = page({ scripts: ['page_bridge.js', 'page_api_core.js', ...modules] });
  assert.equal(typeof full.api.updater.check, 'function');
  assert.equal(typeof full.api.windowState.saveWindowState, 'function');
  const api = full.api;
  const internals = full.internals;
  full.run(script('page_bridge.js'));
  full.run(script('page_api_core.js'));
  assert.equal(full.run('PageShellApi'), api);
  assert.equal(full.run('__TALVION_INTERNALS__'), internals);
  assert.throws(() => full.run('"use strict"; PageShellApi = 1'));
});
