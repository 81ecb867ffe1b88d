// The window's one web view.
import { equals } from './_checks.js';

export default {
  calls: [
    { op: 'webview.list', call: (q) => q.webview.list(), expect: equals([{ label: 'main', window: 'main' }]) },
    { op: 'webview.position', call: (q) => q.webview.position(), expect: equals({ x: 0, y: 0 }) },
    { op: 'webview.size', call: (q) => q.webview.size(), desktop: { window: 'size' } },
    // Only development builds have the inspector: this one either opens it (and closes it again) or
    // says that it has none.
    { op: 'webview.internal_toggle_devtools',
      call: async (q) => {
        const opened = await q.webview.internalToggleDevtools();
        await q.webview.internalToggleDevtools();
        return opened;
      },
      mayFail: (o) => o.code === 'unsupported' && o.message === 'developer tools are not available in this build',
      expect: equals(null) },
  ],
};
