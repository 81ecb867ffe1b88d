// Paths: texts worked out as POSIX does, and the user's folders as the desktop names them (the test's
// scratch homes, which the test compares).
import { equals } from './_checks.js';

export default {
  calls: [
    { op: 'path.resolve_directory', call: (q) => q.path.resolveDirectory('home'), desktop: { path: 'home' } },
    { op: 'path.basename', call: (q) => q.path.basename('/mail/in/report.pdf', '.pdf'), expect: equals('report') },
    { op: 'path.dirname', call: (q) => q.path.dirname('/mail/in/'), expect: equals('/mail') },
    { op: 'path.extname', call: (q) => q.path.extname('backup.tar.gz'), expect: equals('.gz') },
    { op: 'path.is_absolute', call: (q) => q.path.isAbsolute('mail/in'), expect: equals(false) },
    { op: 'path.join', call: (q) => q.path.join('/mail', '', 'in//', '../out', 'a.eml'), expect: equals('/mail/out/a.eml') },
    { op: 'path.normalize', call: (q) => q.path.normalize('/a/./b/../../..'), expect: equals('/') },
    // Relative parts start from the user's home folder.
    { op: 'path.resolve', call: (q) => q.path.resolve('notes', '../mail'), desktop: { path: 'home', then: 'mail' } },
  ],
  badArguments: [
    { op: 'path.resolve_directory', call: (q) => q.path.resolveDirectory('attic'), argument: 'directory' },
    { op: 'path.basename', call: (q) => q.invoke('path.basename', {}), argument: 'path' },
    { op: 'path.basename', call: (q) => q.path.basename('/a/b.txt', 3), argument: 'ext' },
    { op: 'path.join', call: (q) => q.path.join('a', 7), argument: 'paths' },
    { op: 'path.resolve', call: (q) => q.invoke('path.resolve', { paths: 'a' }), argument: 'paths' },
  ],
};
