// A page for the bridge's page scripts: a vm context standing for one
// document of the main window, with the platform's own page scripts over a
// fake transport that records every command and answers from a table.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = process.env.TALVION_SOURCE_DIR || path.resolve(__dirname, '..', '..');

function source(relative) {
  return fs.readFileSync(path.join(ROOT, relative), 'utf8');
}

const SCRIPTS = {
  platform_bridge: () => source('src/platform/js/page_bridge.js'),
  core: () => source('src/platform/js/page_api_core.js'),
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
  const context = { URL, console, navigator: { userAgent: user_agent }, location: { href } };
  vm.createContext(context);
  vm.runInContext('globalThis.window = globalThis', context);
  const post = (command, args) => {
    // As the transport carries them: arguments left out arrive as null.
    calls.push({ command, args: JSON.parse(JSON.stringify([args]))[0], raw: args });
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
  // The transport and labels that the backend puts in front of the
  // platform's own start scripts.
  context.__TALVION_IPC__ = { post };
  context.__TALVION_LABELS__ = { window: 'main', webview: 'main' };
  const run = (text) => vm.runInContext(text, context);
  // Start scripts in the platform's order: its bridge, the plugins' scripts,
  // the page API scripts, then the window's own.
  run(SCRIPTS.platform_bridge());
  run(SCRIPTS.shim(windows));
  if (with_api) {
    run(SCRIPTS.core());
    run(SCRIPTS.notification_module());
  }
  run(SCRIPTS.bridge());
  // Runs a page callback the way native code does, by its number.
  const run_callback = (id, payload) => context.__TALVION_INTERNALS__.runCallback(id, payload);
  return { context, calls, run, run_callback, commands: () => calls.map((c) => c.command) };
}

// Lets queued continuations and answered commands run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

module.exports = { make_page, settle, refusal, SCRIPTS };
