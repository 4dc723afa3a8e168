// The page world's half of the GTK page transport, a start script of the
// top document. The wire between the two worlds: events on the top document
// whose detail is a text of lines "<id>:<JSON>", one call (or answer) a line;
// JSON text as JSON.stringify and the native side write it holds no line
// feed. Calls made in one turn of the page's script go over in one event, and
// answers given in one turn come back in one.
//
// It holds no secret: what it hands the transport world is the call's text
// alone, so page code that hooks JSON.stringify, toJSON or the event objects
// sees only its own call. Calls made before the transport world's script ran
// (the two worlds' start scripts run in no set order) wait for its ready
// event.
//
// document.open() takes every listener off the document and runs the start
// scripts again: the second run finds __TALVION_IPC__ and puts this half's
// listeners back (attach), so that calls waiting and calls to come still
// settle.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(globalThis, '__TALVION_IPC__')) {
    globalThis.__TALVION_IPC__.attach();
    return;
  }
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const later = queueMicrotask;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const P = Promise;
  const text = String;
  const missing = {ok: false, value: 'the native transport is missing'};
  const waiting = new Map();
  // The lines of the calls not yet taken by the transport world, and the id
  // of the first of them; their ids run on from it without a gap.
  let outbox = '';
  let first = 0;
  let scheduled = false;
  let ready = false;
  let next = 1;
  let receiver = null;
  function reason(error) {
    return error && typeof error.message === 'string' ? error.message : text(error);
  }
  function settle(id, record) {
    const entry = waiting.get(id);
    if (entry === undefined) return;
    waiting.delete(id);
    if (record.ok === true) entry.resolve(record.value);
    else entry.reject(record.value);
  }
  function flush() {
    scheduled = false;
    if (outbox === '') return;
    const lines = outbox;
    const from = first;
    const to = next;  // calls made while the event is out come after these
    outbox = '';
    const event = new Custom('talvion-ipc-call', {detail: lines, cancelable: true});
    if (!apply(dispatch, doc, [event])) return;  // taken
    if (ready) {
      for (let id = from; id < to; id++) settle(id, missing);
    } else {
      outbox = outbox === '' ? lines : lines + '\n' + outbox;
      first = from;
    }
  }
  function onReady() {
    ready = true;
    flush();
  }
  function onAnswer(event) {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    let start = 0;
    while (start < detail.length) {
      let end = detail.indexOf('\n', start);
      if (end < 0) end = detail.length;
      const colon = detail.indexOf(':', start);
      let record;
      try {
        record = parse(detail.slice(colon + 1, end));
      } catch (error) {
        record = {ok: false, value: 'the native answer is not JSON'};
      }
      settle(Number(detail.slice(start, colon)), record);
      start = end + 1;
    }
  }
  function onEvent(event) {
    const detail = event.detail;
    if (receiver === null || typeof detail !== 'string') return;
    let delivery;
    try {
      delivery = parse(detail);
    } catch (error) {
      return;
    }
    if (isArray(delivery)) apply(receiver, undefined, delivery);
  }
  function receive(fn) {
    if (receiver === null && typeof fn === 'function') receiver = fn;
  }
  // Adding a listener that is there already changes nothing.
  function attach() {
    apply(listen, doc, ['talvion-ipc-ready', onReady]);
    apply(listen, doc, ['talvion-ipc-answer', onAnswer]);
    apply(listen, doc, ['talvion-ipc-event', onEvent]);
  }
  attach();
  function post(command, args) {
    let body;
    try {
      body = stringify([text(command), args]);
    } catch (error) {
      return P.reject(reason(error));
    }
    return new P(function (resolve, reject) {
      const id = next++;
      waiting.set(id, {resolve: resolve, reject: reject});
      if (outbox === '') {
        outbox = id + ':' + body;
        first = id;
      } else {
        outbox += '\n' + id + ':' + body;
      }
      if (!scheduled) {
        scheduled = true;
        later(flush);
      }
    });
  }
  Object.defineProperty(globalThis, '__TALVION_IPC__', {
    value: Object.freeze({post: post, attach: attach, receive: receive}),
  });
})();
