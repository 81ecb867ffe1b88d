// Desktop notifications: the permission queries, channels and button sets, and notifications that the
// test's notification server receives, listed, replaced and taken off again.
import { equals, eventually, isInteger, same } from './_checks.js';

const state = {};
const channel = { id: 'conformance', name: 'Conformance', importance: 'high', sound: 'message-new-instant' };

export default {
  calls: [
    { op: 'notification.is_permission_granted', call: (q) => q.notification.isPermissionGranted(),
      expect: equals(true) },
    { op: 'notification.request_permission', call: (q) => q.notification.requestPermission(),
      expect: equals('granted') },
    { op: 'notification.permission_state', call: (q) => q.notification.permissionState(),
      expect: equals('granted') },
    { op: 'notification.check_permissions', call: (q) => q.notification.checkPermissions(),
      expect: equals({ notification: 'granted' }) },
    { op: 'notification.create_channel', call: (q) => q.notification.createChannel(channel),
      expect: (v) => (v && v.id === 'conformance' && v.name === 'Conformance') || 'expected the channel as kept' },
    { op: 'notification.list_channels', call: (q) => q.notification.listChannels(),
      expect: (v) => JSON.stringify(v).includes('"conformance"') || 'the channel made is not listed' },
    { op: 'notification.register_action_types',
      call: (q) => q.notification.registerActionTypes([{ id: 'message', actions: [{ id: 'reply', title: 'Reply' }] }]),
      expect: equals(['message']) },
    { op: 'notification.register_listener', call: (q) => q.notification.registerListener(),
      expect: (v) => (v && ['notification.clicked', 'notification.action', 'notification.closed'].every(
        (name) => Number.isInteger(v[name]))) || 'expected a listener id for each notification event' },
    { op: 'notification.notify',
      call: async (q) => (state.notified = await q.notification.notify(
        { title: 'Conformance title', body: 'Conformance body', tag: 'conformance' })),
      expect: isInteger, desktop: { notification: { summary: 'Conformance title', body: 'Conformance body' } } },
    { op: 'notification.show',
      call: async (q) => (state.shown = await q.notification.show(
        { title: 'Conformance show', body: 'With a button', channel: 'conformance', action_type: 'message' })),
      expect: isInteger,
      desktop: { notification: { summary: 'Conformance show', body: 'With a button', actions: ['reply', 'Reply'] } } },
    { op: 'notification.batch',
      call: async (q) => (state.batch = await q.notification.batch(
        [{ title: 'Conformance one', body: '1' }, { title: 'Conformance two', body: '2' }])),
      expect: (v) => (Array.isArray(v) && v.length === 2 && v.every(Number.isInteger)) || 'expected two ids',
      desktop: { notification: { summary: 'Conformance two', body: '2' } } },
    { op: 'notification.active', call: (q) => q.notification.active(),
      expect: (v) => (Array.isArray(v) && [state.notified, state.shown, ...state.batch].every(
        (id) => v.some((n) => n.id === id))) || 'not every notification shown is listed' },
    { op: 'notification.pending', call: (q) => q.notification.pending(), expect: equals([]) },
    { op: 'notification.cancel', call: (q) => q.notification.cancel('conformance'),
      // The list follows the server, which says when it has closed one.
      expect: (v, c, q) => eventually(async () =>
        (v === true && !(await q.notification.active()).some((n) => n.id === state.notified)) ||
        'the tagged notification is still listed') },
    { op: 'notification.remove_active', call: (q) => q.notification.removeActive(state.batch),
      expect: (v, c, q) => eventually(async () => {
        const left = (await q.notification.active()).map((n) => n.id);
        return (v === 2 && same(left, [state.shown])) || `expected 2 taken off and the shown one left, left ${JSON.stringify(left)}`;
      }) },
    { op: 'notification.remove_channel', call: (q) => q.notification.removeChannel('conformance'),
      expect: async (v, c, q) => (v === true && !JSON.stringify(await q.notification.listChannels()).includes('"conformance"')) ||
        'the channel is still listed' },
  ],
  badArguments: [
    { op: 'notification.notify', call: (q) => q.notification.notify({ body: 'no title' }), argument: 'title' },
    { op: 'notification.notify', call: (q) => q.notification.notify({ title: 'T', tag: 5 }), argument: 'tag' },
    { op: 'notification.show', call: (q) => q.notification.show({ title: 'T', channel: 'news' }), argument: 'channel' },
    // Nothing of a batch with a bad entry is shown.
    { op: 'notification.batch',
      call: (q) => q.notification.batch([{ title: 'Conformance unshown', body: '' }, { body: 'no title' }]),
      argument: 'notifications[1].title',
      after: async (q) => !(await q.notification.active()).some((n) => n.tag === 'unshown') },
    { op: 'notification.remove_active', call: (q) => q.notification.removeActive('all'), argument: 'ids' },
    { op: 'notification.create_channel', call: (q) => q.notification.createChannel({ name: 'No id' }), argument: 'id' },
  ],
};
