// The GTK page transport's two start scripts: the page world's half
// (__TALVION_IPC__) and the transport world's half (the one holding the
// message handler), each in a vm context of its own over one shared fake
// top document, as WebKit runs them in two script worlds.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = process.env.TALVION_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const source = (name) => fs.readFileSync(path.join(ROOT, 'src/platform/gtk/js', name), 'utf8');
const PAGE_SCRIPT = source('transport_page.js');
const WORLD_SCRIPT = source('transport_world.js');

const SENDER = 'http://localhost:8081/dashboard';
const TOO_LARGE = '{"ok":false,"value":"too large"}';

// The globals both worlds share with the document (DOM event classes and the
// microtask queue); each world has its own JavaScript intrinsics.
function world(document, extra = {}) {
  const context = { document, EventTarget, Event, CustomEvent, queueMicrotask, ...extra };
  vm.createContext(context);
  return context;
}

// options.answer(message) gives the handler's promise for one posted text.
function make_transport(options = {}) {
  const { limit = 1 << 20, answer = () => Promise.resolve('{"ok":true,"value":null}') } = options;
  const document = new EventTarget();
  const events = { call: [], answer: [] };
  document.addEventListener('talvion-ipc-call', (event) => events.call.push(event.detail));
  document.addEventListener('talvion-ipc-answer', (event) => events.answer.push(event.detail));
  const posted = [];
  const handler = {
    postMessage(text) {
      posted.push(text);
      return answer(text);
    },
  };
  const page = world(document);
  const transport = world(document, {
    location: { href: SENDER },
    webkit: { messageHandlers: { talvion: handler } },
  });
  return {
    document,
    events,
    posted,
    page,
    start_page: () => vm.runInContext(PAGE_SCRIPT, page),
    start_world: () =>
      vm.runInContext(`${WORLD_SCRIPT}(${limit}, ${JSON.stringify(TOO_LARGE)});`, transport),
    post: (command, args) => page.__TALVION_IPC__.post(command, args),
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// The handler's answer for a posted text: echoes the command key back.
const echo = (text) => {
  const [command] = JSON.parse(text.slice(text.indexOf('\n') + 1));
  return Promise.resolve(JSON.stringify({ ok: true, value: command }));
};

test('calls of one turn go over in one event and each answer reaches its own call', async () => {
  const t = make_transport({ answer: echo });
  t.start_world();
  t.start_page();
  const results = Promise.all([t.post('a', { n: 1 }), t.post('b'), t.post('c', [1, 2])]);
  assert.deepEqual(await results, ['a', 'b', 'c']);
  assert.equal(t.events.call.length, 1);
  assert.equal(t.events.call[0].split('\n').length, 3);
  // Every message names the sending document and carries [command, args].
  assert.deepEqual(t.posted, [
    `${SENDER}\n["a",{"n":1}]`,
    `${SENDER}\n["b",null]`,
    `${SENDER}\n["c",[1,2]]`,
  ]);
  // Answers given in one turn came back in one event.
  assert.equal(t.events.answer.length, 1);
  assert.equal(t.events.answer[0].split('\n').length, 3);
});

test('answers that arrive out of order still settle the right calls', async () => {
  const waiting = [];
  const t = make_transport({
    answer: (text) => new Promise((resolve) => waiting.push({ text, resolve })),
  });
  t.start_world();
  t.start_page();
  const first = t.post('first');
  const second = t.post('second');
  await settle();
  assert.equal(waiting.length, 2);
  waiting[1].resolve('{"ok":false,"value":"refused"}');
  await assert.rejects(second, (error) => error === 'refused');
  waiting[0].resolve('{"ok":true,"value":{"x":1}}');
  assert.equal(JSON.stringify(await first), '{"x":1}');
});

test('calls made before the transport world ran wait for its ready event', async () => {
  const t = make_transport({ answer: echo });
  t.start_page();
  // Page code that calls while a call event is out loses neither call.
  let nested;
  const once = () => {
    t.document.removeEventListener('talvion-ipc-call', once);
    nested = t.post('nested');
  };
  t.document.addEventListener('talvion-ipc-call', once);
  const early = t.post('early');
  await settle();
  assert.equal(t.posted.length, 0);
  t.start_world();
  assert.deepEqual(await Promise.all([early, nested]), ['early', 'nested']);
});

test('a call over the size limit is answered without reaching the handler', async () => {
  const t = make_transport({ limit: SENDER.length + 40, answer: echo });
  t.start_world();
  t.start_page();
  const small = t.post('k', { s: 'x' });
  const large = t.post('k', { s: 'x'.repeat(40) });
  assert.equal(await small, 'k');
  await assert.rejects(large, (error) => error === 'too large');
  assert.equal(t.posted.length, 1);
});

test('failures of the handler, the answer text and the arguments are reported', async () => {
  const t = make_transport({
    answer: (text) =>
      text.includes('"throw"')
        ? Promise.reject(new Error('handler gone'))
        : Promise.resolve('not json'),
  });
  t.start_world();
  t.start_page();
  await assert.rejects(t.post('throw'), (error) => error === 'handler gone');
  await assert.rejects(t.post('k'), (error) => error === 'the native answer is not JSON');
  await assert.rejects(t.post('k', { n: 1n }), (error) => /BigInt/.test(error));
});

test('details that are not strings are ignored by both halves', async () => {
  const t = make_transport({ answer: echo });
  t.start_world();
  t.start_page();
  // A call event with an object detail is not taken and reaches no handler.
  const call = new CustomEvent('talvion-ipc-call', {
    detail: { toString: () => '1:["k",{}]' },
    cancelable: true,
  });
  assert.equal(t.document.dispatchEvent(call), true);
  // An answer event with an object detail settles nothing.
  const pending = t.post('k');
  t.document.dispatchEvent(new CustomEvent('talvion-ipc-answer', { detail: { 1: 'forged' } }));
  assert.equal(await pending, 'k');
  assert.equal(t.posted.length, 1);
});

test('with no transport world to take them, calls fail once it was ready', async () => {
  const t = make_transport();
  t.start_page();
  t.document.dispatchEvent(new Event('talvion-ipc-ready'));
  await assert.rejects(t.post('k'), (error) => error === 'the native transport is missing');
});

test('the page world sees no handler and defines its transport once', () => {
  const t = make_transport();
  t.start_world();
  t.start_page();
  const first = t.page.__TALVION_IPC__;
  t.start_page();
  assert.equal(t.page.__TALVION_IPC__, first);
  assert.equal(Object.keys(t.page).includes('__TALVION_IPC__'), false);
  assert.equal(t.page.webkit, undefined);
  assert.equal(PAGE_SCRIPT.includes('messageHandlers'), false);
});
