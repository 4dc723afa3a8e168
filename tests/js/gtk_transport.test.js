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
const HANDLER = 'handler-name';
const TOO_LARGE = '{"ok":false,"value":"too large"}';
const TOO_MUCH = '{"ok":false,"value":"too much waiting"}';

// The globals both worlds share with the document (DOM event classes and the
// microtask queue); each world has its own JavaScript intrinsics.
function world(document, extra = {}) {
  const context = { document, EventTarget, Event, CustomEvent, queueMicrotask, ...extra };
  vm.createContext(context);
  return context;
}

// A document as document.open() leaves it: every listener can be taken off.
class Document extends EventTarget {
  #listeners = [];
  addEventListener(type, listener) {
    this.#listeners.push([type, listener]);
    super.addEventListener(type, listener);
  }
  open() {
    for (const [type, listener] of this.#listeners) super.removeEventListener(type, listener);
    this.#listeners = [];
  }
}

// options.answer(message) gives the handler's promise for one posted
// message, [sender, key, body].
function make_transport(options = {}) {
  const {
    limit = 1 << 20,
    waiting = 1 << 24,
    small = 0,
    answer = () => Promise.resolve('{"ok":true,"value":null}'),
  } = options;
  const document = new Document();
  const events = { call: [], answer: [] };
  document.addEventListener('talvion-ipc-call', (event) => events.call.push(event.detail));
  document.addEventListener('talvion-ipc-answer', (event) => events.answer.push(event.detail));
  const posted = [];
  const handler = {
    postMessage(message) {
      posted.push(message);
      return answer(message);
    },
  };
  const page = world(document);
  const transport = world(document, {
    location: { href: SENDER },
    webkit: { messageHandlers: { [HANDLER]: handler } },
  });
  const world_call = [HANDLER, limit, waiting, small, TOO_LARGE, TOO_MUCH].map((v) =>
    JSON.stringify(v),
  );
  return {
    document,
    events,
    posted,
    page,
    start_page: () => vm.runInContext(PAGE_SCRIPT, page),
    start_world: () => vm.runInContext(`${WORLD_SCRIPT}(${world_call.join(', ')});`, transport),
    post: (command, args) => page.__TALVION_IPC__.post(command, args),
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// The body of a posted message: a small call's text after its sender line,
// or the last of [sender, key, body].
const body_of = (message) =>
  typeof message === 'string' ? message.slice(message.indexOf('\n') + 1) : message[2];

// The handler's answer for a posted message: echoes the command key back.
const echo = (message) => {
  const [command] = JSON.parse(body_of(message));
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
  // Every message names the sending document and the key, and carries
  // [command, args].
  assert.deepEqual(JSON.parse(JSON.stringify(t.posted)), [
    [SENDER, 'a', '["a",{"n":1}]'],
    [SENDER, 'b', '["b",null]'],
    [SENDER, 'c', '["c",[1,2]]'],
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

test('a small call goes over as one text, a larger one with its key apart', async () => {
  const t = make_transport({ small: SENDER.length + 20, answer: echo });
  t.start_world();
  t.start_page();
  assert.deepEqual(await Promise.all([t.post('k', 1), t.post('k', 'x'.repeat(20))]), ['k', 'k']);
  assert.equal(t.posted[0], `${SENDER}\n["k",1]`);
  assert.deepEqual(JSON.parse(JSON.stringify(t.posted[1])), [SENDER, 'k', `["k","${'x'.repeat(20)}"]`]);
});

test('the key goes over read from the head of the body, or null when it is no JSON string', () => {
  const t = make_transport();
  t.start_world();
  const lines = ['1:[ "a\\"b\\u0041" ,{}]', '2:[7,{}]', '3:["open', '4:not json'];
  t.document.dispatchEvent(new CustomEvent('talvion-ipc-call', { detail: lines.join('\n') }));
  assert.deepEqual(
    t.posted.map(([, key]) => key),
    ['a"bA', null, null, null],
  );
  assert.deepEqual(
    t.posted.map(([, , body]) => body),
    lines.map((line) => line.slice(2)),
  );
});

test('calls past the bound on waiting calls are refused until answers come', async () => {
  const waiting = [];
  const t = make_transport({
    waiting: SENDER.length + 40,
    answer: (message) => new Promise((resolve) => waiting.push(() => resolve(echo(message)))),
  });
  t.start_world();
  t.start_page();
  const first = t.post('k', { s: 'x'.repeat(10) });
  const second = t.post('k', { s: 'x'.repeat(10) });
  await assert.rejects(second, (error) => error === 'too much waiting');
  assert.equal(t.posted.length, 1);
  waiting[0]();
  assert.equal(await first, 'k');
  const third = t.post('k', { s: 'x'.repeat(10) });
  await settle();
  waiting[1]();
  assert.equal(await third, 'k');
});

test('after document.open() the second run puts the listeners back: calls settle', async () => {
  let release;
  const t = make_transport({
    answer: (message) =>
      message[1] === 'held'
        ? new Promise((resolve) => (release = () => resolve(echo(message))))
        : echo(message),
  });
  t.start_world();
  t.start_page();
  assert.equal(await t.post('before'), 'before');
  const held = t.post('held');
  await settle();
  // document.open(): every listener goes, and the start scripts run again.
  t.document.open();
  t.start_world();
  t.start_page();
  assert.equal(await t.post('after'), 'after');
  release();
  assert.equal(await held, 'held');
  // Opened again with no transport world to take the calls: they fail.
  t.document.open();
  t.start_page();
  await assert.rejects(t.post('lost'), (error) => error === 'the native transport is missing');
});

test('failures of the handler, the answer text and the arguments are reported', async () => {
  const t = make_transport({
    answer: (message) =>
      JSON.parse(body_of(message))[0] === 'throw'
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
