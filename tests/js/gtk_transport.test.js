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
const NO_KEY = '{"ok":false,"value":"no key"}';
const LONG_ADDRESS = '{"ok":false,"value":"long address"}';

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
// message, [head, body].
function make_transport(options = {}) {
  const {
    limit = 1 << 20,
    keys = 64,
    addresses = 1 << 15,
    small = 1 << 16,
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
  // The window's listeners (pagehide, pageshow) of the transport world.
  const shown = new EventTarget();
  const location = { href: SENDER };
  const transport = world(document, {
    location,
    crypto,
    addEventListener: (type, listener) => shown.addEventListener(type, listener),
    webkit: { messageHandlers: { [HANDLER]: handler } },
  });
  const world_call = [HANDLER, limit, keys, addresses, small, TOO_LARGE, NO_KEY, LONG_ADDRESS].map(
    (v) => JSON.stringify(v),
  );
  return {
    document,
    events,
    posted,
    page,
    start_page: () => vm.runInContext(PAGE_SCRIPT, page),
    start_world: () => vm.runInContext(`${WORLD_SCRIPT}(${world_call.join(', ')});`, transport),
    post: (command, args) => page.__TALVION_IPC__.post(command, args),
    deliver: (token, period, detail) => transport.__TALVION_WORLD__.deliver(token, period, detail),
    state: () => transport.__TALVION_WORLD__.state(),
    location,
    // The window's own event (trusted) or one that page code dispatched.
    fire: (type, trusted) => {
      const event = new Event(type);
      Object.defineProperty(event, 'isTrusted', { value: trusted });
      shown.dispatchEvent(event);
    },
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// The parts of a posted message [head, body] (or, for a small one, the text
// head + "\n" + body), the head "<token>\n<period>\n<size>\n<key>".
const parts_of = (message) => {
  if (typeof message !== 'string') return message;
  const lines = message.split('\n');
  return [lines.slice(0, 4).join('\n'), lines.slice(4).join('\n')];
};
const body_of = (message) => parts_of(message)[1];
const head_of = (message) => {
  const [token, period, size, ...key] = parts_of(message)[0].split('\n');
  return { token, period: Number(period), size: Number(size), key: key.join('\n') };
};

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
  // Every message carries the document's token and period, the body's size
  // and the key in its head, and [command, args].
  const heads = t.posted.map(head_of);
  assert.match(heads[0].token, /^[0-9a-f]{32}$/);
  assert.deepEqual(heads, [
    { token: heads[0].token, period: 0, size: 13, key: 'a' },
    { token: heads[0].token, period: 0, size: 10, key: 'b' },
    { token: heads[0].token, period: 0, size: 11, key: 'c' },
  ]);
  assert.deepEqual(t.posted.map(body_of), ['["a",{"n":1}]', '["b",null]', '["c",[1,2]]']);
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
  const t = make_transport({ limit: 40, answer: echo });
  t.start_world();
  t.start_page();
  const small = t.post('k', { s: 'x' });
  const large = t.post('k', { s: 'x'.repeat(40) });
  assert.equal(await small, 'k');
  await assert.rejects(large, (error) => error === 'too large');
  assert.equal(t.posted.length, 1);
});

test('a small call whose key holds no line feed goes as one text, others as [head, body]', async () => {
  const t = make_transport({ small: 10, answer: echo });
  t.start_world();
  t.start_page();
  await Promise.all([t.post('a', [1]), t.post('a', [123]), t.post('a\nb', 1)]);
  assert.deepEqual(t.posted.map((m) => typeof m), ['string', 'object', 'object']);
  assert.deepEqual(t.posted.map(body_of), ['["a",[1]]', '["a",[123]]', '["a\\nb",1]']);
});

test("the window's own pagehide and pageshow alone move the period of every head", async () => {
  const t = make_transport({ answer: echo });
  t.start_world();
  t.start_page();
  t.fire('pagehide', false);
  await t.post('shown');
  t.fire('pagehide', true);
  t.fire('pagehide', true);
  assert.equal(t.state().split('\n')[1], '1');
  await t.post('hidden');
  t.fire('pageshow', false);
  await t.post('still hidden');
  t.fire('pageshow', true);
  await t.post('restored');
  assert.deepEqual(t.posted.map((m) => head_of(m).period), [0, 1, 1, 2]);
  assert.equal(t.state(), `${head_of(t.posted[0]).token}\n2`);
  // Another document (another run in a fresh world) has a token of its own.
  const other = make_transport({ answer: echo });
  other.start_world();
  other.start_page();
  await other.post('k');
  assert.notEqual(head_of(other.posted[0]).token, head_of(t.posted[0]).token);
});

test('a body whose key cannot be read from its head is answered in the world', async () => {
  // The key's JSON text counts in code units as written: line 1's is ten.
  const t = make_transport({ keys: 10 });
  t.start_world();
  const lines = ['1:["a\\"b\\u0041",{}]', '2:[7,{}]', '3:["open', '4:not json', '5:[ "k",1]',
                 '6:["k"]', '7:["a\\u0041\\u0041",1]', '8:["1234567",1]'];
  t.document.dispatchEvent(new CustomEvent('talvion-ipc-call', { detail: lines.join('\n') }));
  await settle();
  assert.deepEqual(t.posted.map((m) => head_of(m).key), ['a"bA', '1234567']);
  assert.deepEqual(t.posted.map(body_of), [lines[0].slice(2), lines[7].slice(2)]);
  assert.deepEqual(
    t.events.answer[0].split('\n').slice(0, 6),
    ['2', '3', '4', '5', '6', '7'].map((id) => `${id}:${NO_KEY}`),
  );
});

test('a delivery reaches the page only with its own document token', async () => {
  const t = make_transport();
  t.start_world();
  t.start_page();
  const heard = [];
  t.page.__TALVION_IPC__.receive((...args) => heard.push(args));
  t.page.__TALVION_IPC__.receive(() => heard.push('second receiver'));
  await t.page.__TALVION_IPC__.post('k');
  const { token } = head_of(t.posted[0]);
  const detail = JSON.stringify(['e', { x: 1 }, [[3, 9]]]);
  t.deliver('0'.repeat(32), 0, detail);
  t.deliver(token, 2, detail);
  t.deliver(token, 0, detail);
  t.deliver(token, 0, 'not json');
  t.deliver(token, 0, '5');
  t.deliver(token, 0, { toString: () => detail });
  assert.deepEqual(JSON.parse(JSON.stringify(heard)), [['e', { x: 1 }, [[3, 9]]]]);
  // Page code that fires the event itself reaches only its own receiver.
  t.document.dispatchEvent(new CustomEvent('talvion-ipc-event', { detail }));
  assert.equal(heard.length, 2);
  // A hidden document hears nothing of the period it was shown in.
  t.fire('pagehide', true);
  t.deliver(token, 0, detail);
  assert.equal(heard.length, 2);
});

test('a document whose address is over the limit posts no call; each is answered', async () => {
  const t = make_transport({ addresses: 64, answer: echo });
  t.start_world();
  t.start_page();
  t.location.href = SENDER + '#' + 'x'.repeat(64 - SENDER.length - 1);
  assert.equal(await t.post('fits'), 'fits');
  t.location.href += 'x';
  const calls = [t.post('a'), t.post('b')];
  for (const call of calls) await assert.rejects(call, (error) => error === 'long address');
  assert.equal(t.posted.length, 1);
});

test('after document.open() the second run puts the listeners back: calls settle', async () => {
  let release;
  const t = make_transport({
    answer: (message) =>
      head_of(message).key === 'held'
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
  // The document keeps its token.
  const heads = t.posted.map(head_of);
  assert.equal(new Set(heads.map((h) => h.token)).size, 1);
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
