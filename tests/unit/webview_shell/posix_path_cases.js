'use strict';
// Writes what Node's path.posix answers for the inputs below as JSON, for posix_path_test.cpp to hold the
// shell's own path operations against. Relative parts are resolved from BASE, the stand-in for the
// working directory (the shell resolves from the user's home).
const posix = require('path').posix;
const BASE = '/home/user';

const paths = [
  '', '/', '//', '///', '.', '..', '...', './', '../', 'a', 'a/', 'a//', '/a', '/a/', '//a', '///a', 'a/b',
  'a//b', '/a//b', '/a/b//', 'a/./b', 'a/../b', '../a', '../../a/b', 'a/../..', '/a/../..', '/..', '/../a',
  './a/./b/.', 'a/b/../../..', '.bashrc', '/home/.bashrc', 'file.txt', 'archive.tar.gz', 'index.', '.index.md',
  'a..', '..a', '.a.', 'dir.d/', 'dir.d/file', '/x/y.z/', 'ä/ö.ü', 'sp ace/fi le.t t', 'C:\\win\\path.txt',
];
const joins = [
  [], [''], ['', ''], ['a'], ['/', 'a'], ['a', '/b'], ['a', '', 'b'], ['/a', '../..', 'b'], ['a/', '/b/'],
  ['..', 'a'], ['.', '.'], ['/a/b', '../c', './d'], ['a', '..', '..'], ['', '/'], ['//a', 'b//'],
];
const resolves = [
  [], [''], ['a'], ['/a', 'b'], ['/a', '/b', 'c'], ['a', '/b', '../c'], ['..'], ['../../../..'],
  ['/a/b/', './c/'], ['/', ''], ['x', '', 'y'], ['/a', '..', '..'],
];
const basenames = [
  ['/a/b.txt', '.txt'], ['b.txt', 'b.txt'], ['x/b.txt', 'b.txt'], ['.txt', '.txt'], ['a/.txt', '.txt'],
  ['a.txt', 'xt'], ['a.txt', 'a.txt.txt'], ['/a/b.txt/', '.txt'], ['a', ''], ['aaa/bbb', 'bbb'],
];
// Left out: basename('/', 'x'), for which Node answers '/' (and '' without the suffix); the shell answers
// '' for both, the root having no last part.

const out = {
  base: BASE,
  paths: paths.map((p) => ({
    path: p,
    basename: posix.basename(p),
    dirname: posix.dirname(p),
    extname: posix.extname(p),
    is_absolute: posix.isAbsolute(p),
    normalize: posix.normalize(p),
  })),
  joins: joins.map((parts) => ({ parts, joined: posix.join(...parts) })),
  resolves: resolves.map((parts) => ({ parts, resolved: posix.resolve(BASE, ...parts) })),
  basenames: basenames.map(([path, ext]) => ({ path, ext, basename: posix.basename(path, ext) })),
};
process.stdout.write(JSON.stringify(out, null, 1) + '\n');
