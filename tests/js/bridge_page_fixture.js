// A page for the bridge's page scripts: a vm context standing for one
// document of the main window, with a fake PageShellApi that records every
// command and answers from a table.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = process.env.TALVION_SOURCE_DIR || path.resolve(__dirname, '..', '..');

function source(relative) {
  return fs.readFileSync(path.join(ROOT, relative), 'utf8');
}

const SCRIPTS = {
  shim: (windows) =>
    source('src/bridge/notification_page_shim.js').replaceAll('__TEMPLATE_windows__', windows),
  notification_module: () => source('src/platform/js/page_api_notification.js'),
  bridge: () => source('src/bridge/bridge_init.js'),
};

const refusal = (command) => `Command ${command} not allowed by ACL`;

// options: href, user_agent, answers ({command: value or fn(args)}),
// refuse (every command rejects with the refusal text), with_api, windows.
function make_page(options = {}) {
  const {
    href = 'http://127.0.0.1:8081/dashboard',
    user_agent = 'TestAgent TalvionDesktop/0.1.0',
    answers = {},
    refuse = false,
    with_api = true,
    windows = 'true',
  } = options;
  const calls = [];
  const callbacks = new Map();
  const context = { URL, console, navigator: { userAgent: user_agent }, location: { href } };
  context.window = context;
  vm.createContext(context);
  const invoke = (command, args) => {
    calls.push({ command, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)), raw: args });
    if (refuse) return Promise.reject(refusal(command));
    const answer = answers[command];
    if (typeof answer === 'function') {
      try {
        return Promise.resolve(answer(args));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    return Promise.resolve(answer === undefined ? null : answer);
  };
  // The core page API's contract, over the recording invoke.
  const transformCallback = (fn) => {
    const id = callbacks.size + 1;
    callbacks.set(id, fn);
    return id;
  };
  const page_window = (label) => {
    const created = [];
    const failed = [];
    return {
      label,
      setFocus: () => invoke('plugin:window|set_focus', { label }),
      setContentProtected: (value) => invoke('plugin:window|set_content_protected', { label, value }),
      onCreated: (handler) => created.push(handler),
      onCreationFailed: (handler) => failed.push(handler),
      created,
      failed,
    };
  };
  const api = {
    invoke,
    transformCallback,
    currentWindow: () => page_window('main'),
    findWindow: (label) => invoke('plugin:window|get_all_windows', {})
      .then((labels) => (labels.includes(label) ? page_window(label) : null)),
    createWindow(label, options) {
      const win = page_window(label);
      invoke('plugin:webview|create_webview_window', { options: { ...options, label } }).then(
        () => win.created.forEach((h) => h()), (e) => win.failed.forEach((h) => h(e)));
      return win;
    },
    listen: (event, handler, target = { kind: 'Any' }) =>
      invoke('plugin:event|listen', { event, target, handler: transformCallback(handler) })
        .then((id) => () => invoke('plugin:event|unlisten', { event, eventId: id })),
  };
  const run = (text) => vm.runInContext(text, context);
  run(SCRIPTS.shim(windows));
  if (with_api) {
    context.PageShellApi = api;
    run(SCRIPTS.notification_module());
  }
  run(SCRIPTS.bridge());
  return { context, calls, callbacks, run, commands: () => calls.map((c) => c.command) };
}

// Lets queued continuations and answered commands run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

module.exports = { make_page, settle, refusal, SCRIPTS };
