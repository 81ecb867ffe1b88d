// The updater: every operation runs (no refusal, no unknown operation); this run has no update
// server, so the check has nothing to offer or fails for the network, and there is nothing to install.
import { failsOnlyAsFailure } from './_checks.js';

const offer = (v) => v === null || (v && typeof v.version === 'string') || 'expected null or {version, notes, date}';

export default {
  calls: [
    { op: 'updater.check', call: (q) => q.updater.check(), expect: offer, mayFail: failsOnlyAsFailure },
    { op: 'updater.download', call: (q) => q.updater.download(), mayFail: failsOnlyAsFailure,
      expect: () => 'a download without an update server succeeded' },
    // Nothing was downloaded; or the shell's own check at start still runs, which holds every other.
    { op: 'updater.install', call: (q) => q.updater.install(),
      mayFail: (o) => o.code === 'failed' && /no downloaded update|already running/.test(o.message),
      expect: () => 'an install without a download succeeded' },
    { op: 'updater.download_and_install', call: (q) => q.updater.downloadAndInstall(), mayFail: failsOnlyAsFailure,
      expect: () => 'an install without an update server succeeded' },
  ],
};
