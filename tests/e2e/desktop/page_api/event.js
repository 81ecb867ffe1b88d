// Events between pages: what is emitted reaches the document's listeners, and a listener stopped
// hears nothing more.
import { same } from './_checks.js';

const heard = { ping: [], other: [] };
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// Whether `list` gets `payload` within a few seconds.
async function arrives(list, payload) {
  for (let i = 0; i < 50; ++i) {
    if (list.some((p) => same(p, payload))) return true;
    await sleep(100);
  }
  return `no listener heard ${JSON.stringify(payload)}; heard ${JSON.stringify(list)}`;
}
const state = {};

export default {
  calls: [
    { op: 'event.listen',
      call: async (q) => typeof (await q.event.listen('conformance.ping', (p) => heard.ping.push(p))),
      expect: (v) => v === 'function' || 'expected a function that stops the listener' },
    { op: 'event.emit', call: (q) => q.event.emit('conformance.ping', { n: 1 }),
      expect: (v) => (v === null ? arrives(heard.ping, { n: 1 }) : 'expected null') },
    { op: 'event.emit_to', call: (q) => q.event.emitTo('main', 'conformance.ping', { n: 2 }),
      expect: (v) => (v === null ? arrives(heard.ping, { n: 2 }) : 'expected null') },
    { op: 'event.unlisten',
      call: async (q) => {
        state.other = await q.event.onEvent('conformance.other', (p) => heard.other.push(p));
        return q.event.unlisten(state.other.listener);
      },
      expect: async (v, c, q) => {
        await q.event.emit('conformance.other', { n: 3 });
        await sleep(500);
        return (v === null && heard.other.length === 0) || `a stopped listener heard ${JSON.stringify(heard.other)}`;
      } },
  ],
  badArguments: [
    { op: 'event.emit', call: (q) => q.event.emit('menu.clicked', {}), argument: 'event' },
    { op: 'event.emit', call: (q) => q.invoke('event.emit', {}), argument: 'event' },
    { op: 'event.emit_to', call: (q) => q.event.emitTo('settings', 'conformance.ping', {}), argument: 'target' },
    { op: 'event.listen', call: (q) => q.invoke('event.listen', { event: 'has space' }), argument: 'event' },
  ],
  lifetime: [
    { kind: 'listener', make: async (q) => (await q.event.onEvent('conformance.kept', () => {})).listener,
      use: (q, handle) => q.event.unlisten(handle) },
  ],
};
