// The settings store: a value set is read back, listed, removed; the store saved, reloaded, cleared.
import { equals, isNull } from './_checks.js';

export default {
  calls: [
    { op: 'store.load', call: (q) => q.store.load(), expect: isNull },
    { op: 'store.get_store', call: (q) => q.store.getStore(), expect: isNull },
    { op: 'store.set', call: (q) => q.store.set('conformance', { n: 1, list: ['a'] }), expect: isNull },
    { op: 'store.get', call: (q) => q.store.get('conformance'), expect: equals({ n: 1, list: ['a'] }) },
    { op: 'store.has', call: (q) => q.store.has('conformance'), expect: equals(true) },
    { op: 'store.keys', call: (q) => q.store.keys(),
      expect: (v) => (Array.isArray(v) && v.includes('conformance')) || 'the key set is missing' },
    { op: 'store.values', call: (q) => q.store.values(),
      expect: (v) => (Array.isArray(v) && v.some((x) => x && x.n === 1)) || 'the value set is missing' },
    { op: 'store.entries', call: (q) => q.store.entries(),
      expect: (v) => (Array.isArray(v) && v.some((e) => e[0] === 'conformance' && e[1].n === 1)) ||
        'the entry set is missing' },
    { op: 'store.length', call: (q) => q.store.length(),
      expect: async (v, c, q) => v === (await q.store.keys()).length || 'not the number of keys' },
    { op: 'store.save', call: (q) => q.store.save(), expect: isNull },
    { op: 'store.reload', call: (q) => q.store.reload(),
      expect: async (v, c, q) => (await q.store.has('conformance')) === true || 'the saved key did not come back' },
    { op: 'store.delete', call: (q) => q.store.delete('conformance'),
      expect: async (v, c, q) => (v === true && (await q.store.has('conformance')) === false) || 'not deleted' },
    { op: 'store.clear', call: async (q) => { await q.store.set('other', 2); return q.store.clear(); },
      expect: async (v, c, q) => (await q.store.length()) === 0 || 'keys left' },
    { op: 'store.reset', call: (q) => q.store.reset(),
      expect: async (v, c, q) => (v === null && Array.isArray(await q.store.keys())) || 'no store after reset' },
  ],
  badArguments: [
    { op: 'store.get', call: (q) => q.invoke('store.get', {}), argument: 'key' },
    { op: 'store.set', call: (q) => q.invoke('store.set', { key: 'conformance-bad' }), argument: 'value',
      after: async (q) => (await q.store.has('conformance-bad')) === false },
    { op: 'store.set', call: (q) => q.invoke('store.set', { key: 7, value: 1 }), argument: 'key' },
  ],
};
