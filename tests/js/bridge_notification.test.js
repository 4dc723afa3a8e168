'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { make_page, settle } = require('./bridge_page_fixture.js');

const NOTIFY = 'plugin:notification|notify';
const sent = (page) => page.calls.filter((c) => c.command === NOTIFY).map((c) => c.args.options);

test('every document starts "default" and turns "denied" right after the script, without a native call', async () => {
  const page = make_page();
  assert.equal(page.context.Notification.permission, 'default');
  await settle();
  assert.equal(page.context.Notification.permission, 'denied');
  assert.deepEqual(page.calls, []);
});

test('with the Windows switch off the load step asks the native side', async () => {
  for (const [answer, state] of [[true, 'granted'], [false, 'denied'], [null, 'default']]) {
    const page = make_page({ windows: 'false', answers: { 'plugin:notification|is_permission_granted': answer } });
    await settle();
    assert.equal(page.context.Notification.permission, state);
  }
});

test('permission is read-only', async () => {
  const page = make_page();
  await settle();
  assert.throws(() => { page.context.Notification.permission = 'granted'; }, { message: 'Readonly property' });
  assert.throws(() => page.run('Notification.permission = "granted"'), { message: 'Readonly property' });
  assert.equal(page.context.Notification.permission, 'denied');
});

test('requestPermission answers the native text and sets the state', async () => {
  for (const [answer, state] of [
    ['granted', 'granted'], ['denied', 'denied'], ['prompt', 'default'], ['prompt-with-rationale', 'default'],
  ]) {
    const page = make_page({ answers: { 'plugin:notification|request_permission': answer } });
    await settle();
    assert.equal(await page.context.Notification.requestPermission(), answer);
    assert.equal(page.context.Notification.permission, state);
  }
  const failing = make_page({ refuse: true });
  await settle();
  await assert.rejects(failing.context.Notification.requestPermission());
  assert.equal(failing.context.Notification.permission, 'denied');
});

test('Notification sends the title over the options and freezes them', async () => {
  const page = make_page();
  await settle();
  const options = { title: 'old', body: 'b', icon: 'i.png', sound: 'Mail' };
  const made = page.run('(o) => new Notification("new", o)')(options);
  assert.deepEqual(Object.keys(made), []);
  assert.ok(Object.isFrozen(options));
  assert.equal(options.title, 'new');
  assert.equal(page.context.Notification('plain'), undefined);
  page.context.Notification();
  assert.deepEqual(sent(page), [
    { title: 'new', body: 'b', icon: 'i.png', sound: 'Mail' }, { title: 'plain' }, {},
  ]);
  // No permission check on this path: the state is "denied".
  assert.equal(page.calls.length, 3);
});

test('options that are given but are no record are sent as they are', async () => {
  const page = make_page();
  await settle();
  for (const options of ['body?', 5, null, false]) {
    assert.doesNotThrow(() => page.context.Notification('t', options), String(options));
  }
  assert.deepEqual(sent(page), ['body?', 5, null, false]);
});

test('a record frozen by an earlier notification is sent again with the new title', async () => {
  const page = make_page();
  await settle();
  const options = { body: 'b' };
  page.context.Notification('first', options);
  page.context.Notification('second', options);
  assert.deepEqual(sent(page), [{ title: 'first', body: 'b' }, { title: 'second', body: 'b' }]);
  assert.equal(options.title, 'first');
});

test('the send is not awaited: its failure stays unhandled in the page', async () => {
  const page = make_page();
  await settle();
  // A stand-in for the command's promise that records every handler attached.
  const attached = [];
  const pending = {};
  for (const name of ['then', 'catch', 'finally']) {
    pending[name] = () => { attached.push(name); return pending; };
  }
  page.context.__TALVION_IPC__.post = () => pending;
  page.context.Notification('t', { body: 'b' });
  page.context.PageShellApi.notification.page_send_notification('text');
  page.context.PageShellApi.notification.page_send_notification({ title: 'record' });
  await settle();
  assert.deepEqual(attached, []);
});

test('the notification module answers from the page state and sends texts and records', async () => {
  const page = make_page({ answers: { 'plugin:notification|request_permission': 'granted' } });
  const module = page.context.PageShellApi.notification;
  // Before the load step the state is undecided and the native side is asked.
  assert.equal(await module.page_notification_permitted(), null);
  await settle();
  assert.equal(await module.page_notification_permitted(), false);
  assert.equal(await module.page_request_notification_permission(), 'granted');
  assert.equal(await module.page_notification_permitted(), true);
  assert.equal(module.page_send_notification('text title'), undefined);
  module.page_send_notification({ title: 'record', body: 'b', extra: { k: 1 } });
  assert.deepEqual(page.commands(), [
    'plugin:notification|is_permission_granted', 'plugin:notification|request_permission', NOTIFY, NOTIFY,
  ]);
  assert.deepEqual(sent(page), [{ title: 'text title' }, { title: 'record', body: 'b', extra: { k: 1 } }]);
});
