// The application: what it is, and listeners for its own events.
import { isInteger, isNull } from './_checks.js';

const state = {};

export default {
  calls: [
    { op: 'app.version', call: (q) => q.app.version(), expect: (v, c) => v === c.version || `expected ${c.version}` },
    { op: 'app.name', call: (q) => q.app.name(), expect: (v) => v === 'Quorvane' || 'expected Quorvane' },
    { op: 'app.identifier', call: (q) => q.app.identifier(),
      expect: (v) => v === 'app.quorvane.desktop' || 'expected the desktop entry id' },
    { op: 'app.platform_version', call: (q) => q.app.platformVersion(),
      expect: (v) => /^WebKitGTK [0-9]+\.[0-9]+\.[0-9]+$/.test(v) || 'expected "WebKitGTK <version>"' },
    // The test runs the build tree's copy.
    { op: 'app.bundle_type', call: (q) => q.app.bundleType(), expect: (v) => v === 'source' || 'expected "source"' },
    { op: 'app.supports_multiple_windows', call: (q) => q.app.supportsMultipleWindows(),
      expect: (v) => v === false || 'expected false: the shell has one window' },
    { op: 'app.register_listener',
      call: async (q) => (state.listener = await q.app.registerListener('window-focused', () => {})),
      expect: isInteger },
    { op: 'app.remove_listener', call: (q) => q.app.removeListener(state.listener), expect: isNull },
  ],
  badArguments: [
    { op: 'app.remove_listener', call: (q) => q.invoke('app.remove_listener', { listener: 'one' }),
      argument: 'listener' },
    { op: 'app.register_listener', call: (q) => q.app.registerListener('window-moved', () => {}), argument: 'event' },
  ],
};
