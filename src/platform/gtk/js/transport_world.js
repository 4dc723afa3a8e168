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
// The document's period counts its trusted pagehide and pageshow events:
// even while it is shown, odd from its pagehide until the back/forward cache
// shows it again. The native side learns the token and the period of the
// document it shows by asking this world (`state`) after each commit, and
// takes only calls of that token and that period, or of the hidden period
// right after it until the next commit: a call made while the document is
// hidden never binds it, and one that arrives from a document the page view
// has left, whatever comes first, is never the shown document's.
//
// A call goes over as [head, body]: the body is the page world's text
// [key, args] as it stands; the head, written here, is
//   "<token>\n<period>\n<body length>\n<command key>"
// with the key read here from the head of the body, so that the native side
// decides the call before it converts or reads any of the body. A body of at
// most `small` code units (which the native side reads on its loop at once
// anyway) whose key holds no line feed goes as one text, head + "\n" + body. A body whose
// key cannot be read, one over the size limit, and every call of a document
// whose address is over the address limit are answered here and never leave
// the web process.
//
// The file is a function expression; the native side calls it with the
// message handler's name, the size limit (in UTF-16 code units, which are
// never more than the UTF-8 bytes the native side counts), the longest
// command key (in UTF-16 code units of its JSON text), the longest address
// (in characters), the longest body that goes as one text, and the answer
// texts for a call over the size limit, for
// one whose key cannot be read and for one of a document whose address is
// too long.
(function (name, limit, keyLimit, addressLimit, small, tooLarge, noKey, longAddress) {
  'use strict';
  // document.open() takes every listener off the document and runs this
  // script again in the same global: the second run puts the first run's
  // listeners back, and the document keeps its token and its period.
  const own = Object.prototype.hasOwnProperty;
  if (own.call(globalThis, '__TALVION_WORLD__')) {
    globalThis.__TALVION_WORLD__.attach();
    return;
  }
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers ? handlers[name] : undefined;
  if (handler === undefined) return;
  const doc = document;
  const place = location;
  const token = (function () {
    const words = crypto.getRandomValues(new Uint32Array(4));
    let text = '';
    for (const word of words) text += word.toString(16).padStart(8, '0');
    return text;
  })();
  let period = 0;
  // A call line's id is the page world's call number, a safe integer of at
  // most 16 digits; a line with a longer run before its colon is no call.
  const ID_DIGITS = 16;
  // The command key at the head of a body, a JSON string on one line; its
  // text is measured after the match, escapes counted as written.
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
    if (match === null || match[1].length - 2 > keyLimit ||
        lines.charCodeAt(head.lastIndex) !== 44 /* , */) {
      return null;
    }
    try {
      return JSON.parse(match[1]);
    } catch (error) {
      return null;
    }
  }
  // One line: "<id>:<JSON [command, args]>" from `start` to `end`.
  function call(lines, start, end, refusal) {
    const colon = lines.indexOf(':', start);
    if (colon < start + 1 || colon > start + ID_DIGITS || colon > end) return;
    const id = lines.slice(start, colon);
    if (refusal !== null) {
      answer(id, refusal);
      return;
    }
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
    const text = token + '\n' + period + '\n' + size + '\n' + key;
    const body = lines.slice(colon + 1, end);
    const message = size <= small && key.indexOf('\n') < 0 ? text + '\n' + body : [text, body];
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
    // What WebKit does with a script message costs in proportion to the
    // sender's address: a document with a longer one posts none.
    const refusal = place.href.length > addressLimit ? longAddress : null;
    let start = 0;
    while (start < lines.length) {
      let end = lines.indexOf('\n', start);
      if (end < 0) end = lines.length;
      call(lines, start, end, refusal);
      start = end + 1;
    }
  }
  // The window's own events alone move the period: these listeners are in
  // the capture phase, added before any page script runs, so that every
  // listener of the page's hears them after this world does.
  function onHide(event) {
    if (event.isTrusted && period % 2 === 0) period++;
  }
  function onShow(event) {
    if (event.isTrusted && period % 2 === 1) period++;
  }
  // "<token>\n<period>", for the native side.
  function state() {
    return token + '\n' + period;
  }
  // An event delivery of the native side: `detail` is the JSON text of
  // [event, payload, [[handler, id], ...]] for the document of `to` in its
  // period `shown`.
  function deliver(to, shown, detail) {
    if (to !== token || shown !== period || typeof detail !== 'string') return;
    doc.dispatchEvent(new CustomEvent('talvion-ipc-event', {detail: detail}));
  }
  // Adding a listener that is there already changes nothing.
  function attach() {
    doc.addEventListener('talvion-ipc-call', onCall);
    globalThis.addEventListener('pagehide', onHide, true);
    globalThis.addEventListener('pageshow', onShow, true);
    doc.dispatchEvent(new Event('talvion-ipc-ready'));
  }
  Object.defineProperty(globalThis, '__TALVION_WORLD__', {
    value: Object.freeze({attach: attach, deliver: deliver, state: state}),
  });
  attach();
})
