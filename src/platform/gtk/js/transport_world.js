// The transport world's half of the GTK page transport, a start script of
// the top document in the transport's own script world. Page code cannot
// reach this world's globals; the document's events are the one way in.
// The size limit is checked here too, so an oversized call never leaves the
// web process (the native side checks it again, in bytes), and so is the
// bound on what waits for an answer: the native side then never holds more
// than that of one document's calls.
//
// A call goes over as one text, "<sender address>\n<body>" (the body being
// [key, args] as JSON); one larger than `small` as [sender address, command
// key, body], the key read here from the head of the body, so that the
// native side decides the call before it reads the rest of a large one (null
// when the head is not a JSON string: the native side then reads it whole).
//
// The file is a function expression; the native side calls it with the
// message handler's name, the size limit, the bound on waiting calls and the
// size of a small call (in UTF-16 code units), and the answer texts for a
// call over the limit or the bound.
(function (name, limit, waitingLimit, small, tooLarge, tooMuchWaiting) {
  'use strict';
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers ? handlers[name] : undefined;
  if (handler === undefined) return;
  const doc = document;
  // Only the document's origin counts, which a same-document navigation
  // does not change.
  const sender = location.href;
  // The command key at the head of a body, within its line.
  const head = /\[[ \t\r]*("(?:[^"\\\n]|\\[^\n])*")[ \t\r]*,/y;
  let waiting = 0;  // code units of the calls posted and not answered yet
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
  function keyAt(lines, start) {
    head.lastIndex = start;
    const match = head.exec(lines);
    if (match === null) return null;
    try {
      return JSON.parse(match[1]);
    } catch (error) {
      return null;
    }
  }
  // One line: "<id>:<JSON [command, args]>" from `start` to `end`.
  function call(lines, start, end) {
    const colon = lines.indexOf(':', start);
    if (colon < start + 1 || colon > start + 16 || colon > end) return;
    const id = lines.slice(start, colon);
    const size = sender.length + end - colon;
    if (size > limit) {
      answer(id, tooLarge);
      return;
    }
    if (waiting + size > waitingLimit) {
      answer(id, tooMuchWaiting);
      return;
    }
    waiting += size;
    const message = size <= small ? sender + '\n' + lines.slice(colon + 1, end)
                                  : [sender, keyAt(lines, colon + 1), lines.slice(colon + 1, end)];
    handler.postMessage(message).then(function (text) {
      waiting -= size;
      answer(id, text);
    }, function (error) {
      waiting -= size;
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
