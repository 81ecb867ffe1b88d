// Opening an address with the desktop's handler: the test's own handler writes down what it is asked.
export default {
  calls: [
    { op: 'shell.open', call: (q) => q.shell.open('https://example.org/conformance'),
      expect: (v) => v === null || 'expected null', desktop: { opened: 'https://example.org/conformance' } },
  ],
  badArguments: [
    { op: 'shell.open', call: (q) => q.invoke('shell.open', {}), argument: 'url' },
    { op: 'shell.open', call: (q) => q.invoke('shell.open', { url: 42 }), argument: 'url' },
  ],
};
