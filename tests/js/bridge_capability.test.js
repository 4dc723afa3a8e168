'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { make_page, settle, refusal, SCRIPTS } = require('./bridge_page_fixture.js');

const os = (page) => page.context.__corvane_os__;
const plain = (value) => JSON.parse(JSON.stringify(value));

// Opens the focus window on a page where none is open yet and gives the
// settings record sent with the creation command.
async function open_settings(args) {
  const page = make_page({ answers: { 'plugin:window|get_all_windows': ['main'] } });
  await os(page).invoke('open_window', args);
  await settle();
  const create = page.calls.find((c) => c.command === 'plugin:webview|create_webview_window');
  return create.args.options;
}

test('the global, its capabilities and a second run of the script', () => {
  const page = make_page();
  const first = os(page);
  assert.deepEqual(plain(first.capabilities), { screen_capture_protection: true, notify: true, open_window: true });
  page.run(SCRIPTS.bridge());
  assert.equal(os(page), first);
  // Nothing but the global is added to the page.
  assert.equal(page.context.PageWindow, undefined);
  assert.equal(page.context.page_current_window, undefined);
});

test('an unknown name resolves with no value, sends nothing and does not read args', async () => {
  const page = make_page();
  for (const name of ['unknown', 'Notify', 'OPEN_WINDOW', '']) {
    assert.equal(await os(page).invoke(name), undefined);
  }
  assert.deepEqual(page.calls, []);
});

test('a missing or null argument list throws at once for each capability', () => {
  const page = make_page();
  for (const name of ['screen_capture_protection', 'open_window', 'notify']) {
    for (const args of [undefined, null]) {
      assert.throws(() => os(page).invoke(name, args), { name: 'TypeError' }, `${name} ${args}`);
    }
  }
  assert.deepEqual(page.calls, []);
});

test('without PageShellApi every invoke throws at once, whatever the name', () => {
  const page = make_page({ with_api: false });
  for (const name of ['screen_capture_protection', 'other']) {
    assert.throws(() => os(page).invoke(name, [true]), { name: 'TypeError' });
  }
});

test('screen_capture_protection follows JavaScript truthiness', async () => {
  const cases = [
    [[], false], [[0], false], [[''], false], [[null], false], [[undefined], false], [[NaN], false],
    [[false], false], [['false'], true], [['0'], true], [[1], true], [[{}], true], [[true], true],
  ];
  for (const [args, value] of cases) {
    const page = make_page();
    assert.equal(await os(page).invoke('screen_capture_protection', args), null);
    assert.deepEqual(page.calls.map((c) => [c.command, c.args]),
      [['plugin:window|set_content_protected', { label: 'main', value }]], JSON.stringify(args));
  }
});

test('open_window builds the settings record of the focus window', async () => {
  const options = await open_settings(['/focus']);
  assert.deepEqual(options, {
    url: 'http://127.0.0.1:8081/focus', title: 'Talvion', width: 360, height: 640,
    minWidth: 360, minHeight: 360, resizable: true, alwaysOnTop: true, focus: true,
    userAgent: 'TestAgent TalvionDesktop/0.1.0', label: 'focus',
  });
});

test('open_window resolves the address against the page', async () => {
  const cases = [
    [['/focus?x=1#y'], 'http://127.0.0.1:8081/focus?x=1#y'],
    [['pip'], 'http://127.0.0.1:8081/pip'],
    [['https://other.example/p'], 'https://other.example/p'],
    [[], 'http://127.0.0.1:8081/undefined'],
  ];
  for (const [args, url] of cases) assert.equal((await open_settings(args)).url, url);
});

test('width and height follow the size rule', async () => {
  const cases = [
    [400, 400], ['400', 400], ['400px', 400], [' 400', 400], [400.5, 400.5], ['1e3', 1000], [250, 250],
    [1e10, 1e10], [1e300, 1e300], ['1e300', 1e300],
    ['abc', null], ['0', null], ['', null], [-5, null], [0, null], [true, null], [null, null],
    [undefined, null], [Infinity, null], ['Infinity', null], [NaN, null], [[400], null],
  ];
  for (const [value, expected] of cases) {
    const options = await open_settings(['/focus', { width: value, height: value }]);
    assert.deepEqual([options.width, options.height], [expected ?? 360, expected ?? 640], String(value));
  }
});

test('always_on_top is off only for false and the text "false"', async () => {
  const cases = [
    [false, false], ['false', false], ['False', true], ['0', true], [0, true], [null, true],
    ['', true], [undefined, true], [true, true],
  ];
  for (const [value, expected] of cases) {
    const options = await open_settings(['/focus', { always_on_top: value }]);
    assert.equal(options.alwaysOnTop, expected, String(value));
  }
  // An options value that counts as false is an empty record.
  assert.equal((await open_settings(['/focus', 0])).alwaysOnTop, true);
});

test('a new focus window is protected once the creation answers', async () => {
  const page = make_page({ answers: { 'plugin:window|get_all_windows': ['main'] } });
  const win = await os(page).invoke('open_window', ['/focus', { width: 400 }]);
  assert.equal(win.label, 'focus');
  await settle();
  assert.deepEqual(page.calls.map((c) => c.command), [
    'plugin:window|get_all_windows', 'plugin:window|set_focus',
    'plugin:webview|create_webview_window', 'plugin:window|set_content_protected',
  ]);
  assert.deepEqual(page.calls[3].args, { label: 'focus', value: true });
});

test('a refused creation still resolves with the window and sets no protection', async () => {
  const page = make_page({
    answers: {
      'plugin:window|get_all_windows': ['main'],
      'plugin:webview|create_webview_window': () => { throw 'a window with the label `focus` already exists'; },
    },
  });
  const win = await os(page).invoke('open_window', ['/focus']);
  await settle();
  assert.equal(win.label, 'focus');
  assert.deepEqual(page.commands(), [
    'plugin:window|get_all_windows', 'plugin:window|set_focus', 'plugin:webview|create_webview_window',
  ]);
});

test('a second open raises the focus window and ignores the new address and options', async () => {
  const page = make_page({ answers: { 'plugin:window|get_all_windows': ['main', 'focus'] } });
  assert.equal(await os(page).invoke('open_window', ['/other', { width: 500, always_on_top: false }]), null);
  await settle();
  assert.deepEqual(page.calls.map((c) => [c.command, c.args]), [
    ['plugin:window|get_all_windows', {}],
    ['plugin:window|set_focus', { label: 'focus' }],
  ]);
});

test('the raise goes out with the look-up, and only the answer that counts is seen', async () => {
  const gone = 'no window with the label "focus"';
  const cases = [
    // [windows listed, raise answer, what open_window gives]
    [['main', 'focus'], null, { value: null }],
    [['main', 'focus'], () => { throw gone; }, { error: gone }],
    [['main'], () => { throw gone; }, { value: 'focus' }],
    [() => { throw 'the list failed'; }, null, { error: 'the list failed' }],
  ];
  for (const [windows, raise, expected] of cases) {
    const page = make_page({
      answers: { 'plugin:window|get_all_windows': windows, 'plugin:window|set_focus': raise },
    });
    const result = os(page).invoke('open_window', ['/focus']);
    // Both calls are sent before either is answered: one round trip.
    assert.deepEqual(page.calls.map((c) => [c.command, c.args]), [
      ['plugin:window|get_all_windows', {}],
      ['plugin:window|set_focus', { label: 'focus' }],
    ]);
    const outcome = await result.then((value) => ({ value: value && value.label ? value.label : value }),
      (error) => ({ error }));
    assert.deepEqual(outcome, expected, JSON.stringify(expected));
  }
});

test('on a refused page open_window rejects with the look-up\'s refusal', async () => {
  const page = make_page({ refuse: true });
  await assert.rejects(os(page).invoke('open_window', ['/focus']),
    (error) => error === refusal('plugin:window|get_all_windows'));
  await settle();
  assert.deepEqual(page.commands(), ['plugin:window|get_all_windows', 'plugin:window|set_focus']);
});

test('an address that does not resolve throws before the look-up', () => {
  const page = make_page({ answers: { 'plugin:window|get_all_windows': ['main', 'focus'] } });
  assert.throws(() => os(page).invoke('open_window', ['http://[::1']), { name: 'TypeError' });
  assert.deepEqual(page.calls, []);
});

test('notify asks for permission in each document, then sends', async () => {
  const page = make_page({ answers: { 'plugin:notification|request_permission': 'granted' } });
  await settle();
  assert.equal(await os(page).invoke('notify', ['First', { body: 'one' }]), undefined);
  assert.equal(await os(page).invoke('notify', ['Second']), undefined);
  assert.equal(await os(page).invoke('notify', ['Third', 'not a record']), undefined);
  assert.deepEqual(page.calls.map((c) => [c.command, c.args]), [
    ['plugin:notification|request_permission', null],
    ['plugin:notification|notify', { options: { title: 'First', body: 'one' } }],
    ['plugin:notification|notify', { options: { title: 'Second' } }],
    ['plugin:notification|notify', { options: { title: 'Third' } }],
  ]);
  // A reload starts from the page state again.
  const reloaded = make_page({ answers: { 'plugin:notification|request_permission': 'granted' } });
  await settle();
  await os(reloaded).invoke('notify', ['Again']);
  assert.deepEqual(reloaded.commands(), ['plugin:notification|request_permission', 'plugin:notification|notify']);
});

test('notify sends nothing unless the answer is "granted" and asks again next time', async () => {
  const request = 'plugin:notification|request_permission';
  const query = 'plugin:notification|is_permission_granted';
  // "prompt" puts the state back to undecided, so the next check asks the native side.
  for (const [answer, commands] of [
    ['denied', [request, request]], ['Granted', [request, request]], [null, [request, request]],
    ['prompt', [request, query, request]], ['prompt-with-rationale', [request, query, request]],
  ]) {
    const page = make_page({ answers: { [request]: answer } });
    await settle();
    assert.equal(await os(page).invoke('notify', ['t']), undefined);
    assert.equal(await os(page).invoke('notify', ['t']), undefined);
    assert.deepEqual(page.commands(), commands, String(answer));
  }
});

test('notify passes the title unchanged', async () => {
  const page = make_page({ answers: { 'plugin:notification|request_permission': 'granted' } });
  await settle();
  await os(page).invoke('notify', [42, { body: 'b' }]);
  await os(page).invoke('notify', []);
  const sent = page.calls.filter((c) => c.command === 'plugin:notification|notify').map((c) => c.args.options);
  assert.deepEqual(sent, [{ title: 42, body: 'b' }, {}]);
});

test('onEvent relays name and payload to every registered callback', async () => {
  const page = make_page();
  const seen = [];
  assert.equal(os(page).onEvent((name, payload) => seen.push(['a', name, payload])), undefined);
  os(page).onEvent((name, payload) => seen.push(['b', name, payload]));
  await settle();
  assert.deepEqual(page.calls.map((c) => [c.command, c.args]), [
    ['plugin:event|listen', { event: 'corvane-event', target: { kind: 'Any' }, handler: 1 }],
    ['plugin:event|listen', { event: 'corvane-event', target: { kind: 'Any' }, handler: 2 }],
  ]);
  for (const call of page.calls) {
    page.run_callback(call.args.handler,
      { event: 'corvane-event', id: 7, payload: { name: 'focus-changed', payload: { focused: true } } });
  }
  assert.deepEqual(seen, [['a', 'focus-changed', { focused: true }], ['b', 'focus-changed', { focused: true }]]);
});

test('on a page the access rules refuse, every capability rejects with the refusal text', async () => {
  const page = make_page({ refuse: true });
  await settle();
  assert.equal(os(page).capabilities.notify, true);
  await assert.rejects(os(page).invoke('screen_capture_protection', [true]),
    (e) => e === refusal('plugin:window|set_content_protected'));
  await assert.rejects(os(page).invoke('open_window', ['/focus']),
    (e) => e === refusal('plugin:window|get_all_windows'));
  await assert.rejects(os(page).invoke('notify', ['t']),
    (e) => e === refusal('plugin:notification|request_permission'));
  assert.equal(os(page).onEvent(() => {}), undefined);
  await settle();
  assert.ok(!page.commands().includes('plugin:notification|notify'));
});
