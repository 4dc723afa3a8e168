// The transport world's half of the GTK page transport, a start script of
// the top document in the transport's own script world. Page code cannot
// reach this world's globals; the document's events are the one way in.
//
// Each document gets a token here, made when this script first runs in it
// and held in this world alone: page code can neither read nor forge it.
// Every call carries it, so that the native side knows which document made
// the call, and every event delivery the native side sends (evaluated in
// this world) carries the token of the document that listened, and reaches
// the page world only when it is this document's own.
//
// A call goes over as [head, body]: the body is the page world's text
// [key, args] as it stands; the head, written here, is
//   "<token>\n<body length>\n<sender address or nothing>\n<command key>"
// with the key read here from the head of the body, so that the native side
// decides the call before it converts or reads any of the body. A body whose
// key cannot be read, or one over the size limit, is answered here and
// never leaves the web process. The sender address goes with the first call
// of the document and with the first after the document was hidden (which
// a return from the back/forward cache follows), the calls by which the
// native side learns the document's token.
//
// The file is a function expression; the native side calls it with the
// message handler's name, the size limit (in UTF-16 code units, which are
// never more than the UTF-8 bytes the native side counts), the longest
// command key, and the answer texts for a call over the limit and for one
// whose key cannot be read.
(function (name, limit, keyLimit, tooLarge, noKey) {
  'use strict';
  // document.open() takes every listener off the document and runs this
  // script again in the same global: the second run puts the first run's
  // listeners back, and the document keeps its token.
  const own = Object.prototype.hasOwnProperty;
  if (own.call(globalThis, '__TALVION_WORLD__')) {
    globalThis.__TALVION_WORLD__.attach();
    return;
  }
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers ? handlers[name] : undefined;
  if (handler === undefined) return;
  const doc = document;
  const sender = location.href;
  const token = (function () {
    const words = crypto.getRandomValues(new Uint32Array(4));
    let text = '';
    for (const word of words) text += word.toString(16).padStart(8, '0');
    return text;
  })();
  // Whether the next call names the sender.
  let announce = true;
  // A call line's id is the page world's call number, a safe integer of at
  // most 16 digits; a line with a longer run before its colon is no call.
  const ID_DIGITS = 16;
  // The command key at the head of a body, a JSON string of at most
  // `keyLimit` code units on one line.
  const head = new RegExp('\\[("(?:[^"\\\\\\n]|\\\\[^\\n]){0,' + keyLimit + '}")', 'y');
  let answers = '';
  function flush() {
    const detail = answers;
    answers = '';
    doc.dispatchEvent(new CustomEvent('talvion-ipc-answer', {detail: detail}));
  }
  function answer(id, text) {
    if (answers === '') {
      answers = id + ':' + text;
      queueMicrotask(flush);
    } else {
      answers += '\n' + id + ':' + text;
    }
  }
  // The key of the body from `start`, or null: "[", a JSON string, ",".
  function keyAt(lines, start) {
    head.lastIndex = start;
    const match = head.exec(lines);
    if (match === null || lines.charCodeAt(head.lastIndex) !== 44 /* , */) return null;
    try {
      return JSON.parse(match[1]);
    } catch (error) {
      return null;
    }
  }
  // One line: "<id>:<JSON [command, args]>" from `start` to `end`.
  function call(lines, start, end) {
    const colon = lines.indexOf(':', start);
    if (colon < start + 1 || colon > start + ID_DIGITS || colon > end) return;
    const id = lines.slice(start, colon);
    const size = end - colon - 1;
    if (size > limit) {
      answer(id, tooLarge);
      return;
    }
    const key = keyAt(lines, colon + 1);
    if (key === null) {
      answer(id, noKey);
      return;
    }
    const message = [token + '\n' + size + '\n' + (announce ? sender : '') + '\n' + key,
                     lines.slice(colon + 1, end)];
    announce = false;
    handler.postMessage(message).then(function (text) {
      answer(id, text);
    }, function (error) {
      const value = error && typeof error.message === 'string' ? error.message : String(error);
      answer(id, JSON.stringify({ok: false, value: value}));
    });
  }
  function onCall(event) {
    const lines = event.detail;
    if (typeof lines !== 'string') return;
    event.preventDefault();
    let start = 0;
    while (start < lines.length) {
      let end = lines.indexOf('\n', start);
      if (end < 0) end = lines.length;
      call(lines, start, end);
      start = end + 1;
    }
  }
  // A document that may come back from the back/forward cache names its
  // sender again in its next call: the native side forgets its token at the
  // commit of the next document. This is marked as the document is hidden,
  // long before it can come back, so that no listener of the page's
  // pageshow can call first. (Page code can fire the event too; it gains
  // nothing by it.)
  function onHide() {
    announce = true;
  }
  // An event delivery of the native side: `detail` is the JSON text of
  // [event, payload, [[handler, id], ...]] for the document of `to`.
  function deliver(to, detail) {
    if (to !== token || typeof detail !== 'string') return;
    doc.dispatchEvent(new CustomEvent('talvion-ipc-event', {detail: detail}));
  }
  // Adding a listener that is there already changes nothing.
  function attach() {
    doc.addEventListener('talvion-ipc-call', onCall);
    globalThis.addEventListener('pagehide', onHide);
    doc.dispatchEvent(new Event('talvion-ipc-ready'));
  }
  Object.defineProperty(globalThis, '__TALVION_WORLD__', {
    value: Object.freeze({attach: attach, deliver: deliver}),
  });
  attach();
})
