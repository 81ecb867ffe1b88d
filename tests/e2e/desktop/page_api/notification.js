// Desktop notifications: the permission queries, and notifications the test's notification server
// receives.
import { equals } from './_checks.js';

export default {
  calls: [
    { op: 'notification.is_permission_granted', call: (q) => q.notification.isPermissionGranted(),
      expect: equals(true) },
    { op: 'notification.request_permission', call: (q) => q.notification.requestPermission(),
      expect: equals('granted') },
    { op: 'notification.permission_state', call: (q) => q.notification.permissionState(),
      expect: equals('granted') },
    { op: 'notification.notify',
      call: (q) => q.notification.notify({ title: 'Conformance title', body: 'Conformance body', tag: 'conformance' }),
      desktop: { notification: { summary: 'Conformance title', body: 'Conformance body' } } },
  ],
  badArguments: [
    { op: 'notification.notify', call: (q) => q.invoke('notification.notify', { body: 'no title' }),
      argument: 'title' },
    { op: 'notification.notify', call: (q) => q.invoke('notification.notify', { title: 'T', tag: 5 }),
      argument: 'tag' },
  ],
};
