// The transport world's half of the GTK page transport, a start script of
// the top document in the transport's own script world. Page code cannot
// reach this world's globals; the document's events are the one way in.
// The size limit is checked here too, so an oversized call never leaves the
// web process (the native side checks it again, in bytes).
//
// The file is a function expression; the native side calls it with the size
// limit in UTF-16 code units and the ready answer text for a call over it.
(function (limit, tooLarge) {
  'use strict';
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers ? handlers.talvion : undefined;
  if (handler === undefined) return;
  const doc = document;
  // Only the document's origin counts, which a same-document navigation
  // does not change.
  const sender = location.href;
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
  // One line: "<id>:<JSON [command, args]>" from `start` to `end`.
  function call(lines, start, end) {
    const colon = lines.indexOf(':', start);
    if (colon < start + 1 || colon > start + 16 || colon > end) return;
    const id = lines.slice(start, colon);
    if (sender.length + end - colon > limit) {
      answer(id, tooLarge);
      return;
    }
    handler.postMessage(sender + '\n' + lines.slice(colon + 1, end)).then(function (text) {
      answer(id, text);
    }, function (error) {
      const value = error && typeof error.message === 'string' ? error.message : String(error);
      answer(id, JSON.stringify({ok: false, value: value}));
    });
  }
  doc.addEventListener('talvion-ipc-call', function (event) {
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
  });
  doc.dispatchEvent(new Event('talvion-ipc-ready'));
})
