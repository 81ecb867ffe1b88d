// Menus: built, read back, changed item by item, shown as a popup and as the window's menu bar.
import { equals, failsOnlyAsFailure, isInteger, isNull } from './_checks.js';

const state = {};
const pixel = new Uint8Array([0, 128, 255, 255]);
const ids = async (q) => (await q.menu.items(state.menu)).map((i) => i.id);
const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 200)));
// The page's viewport height before, while and after `set` shows the default menu as a bar.
async function barComesAndGoes(set) {
  const before = window.innerHeight;
  await set(state.bar);
  await frame();
  const shown = window.innerHeight;
  await set(null);
  await frame();
  return { before, shown, after: window.innerHeight };
}

export default {
  calls: [
    { op: 'menu.new', call: async (q) => (state.menu = await q.menu.new([{ id: 'a', text: 'Alpha' }])), expect: isInteger },
    { op: 'menu.create_default', call: async (q) => (state.bar = await q.menu.createDefault()),
      expect: async (v, c, q) => (Number.isInteger(v) && equals(['Edit', 'Window'])((await q.menu.items(v)).map((i) => i.text)) === true) ||
        'expected a menu of Edit and Window' },
    { op: 'menu.append', call: async (q) => (state.b = await q.menu.append(state.menu, { id: 'b', text: 'Beta', kind: 'check' })),
      expect: isInteger },
    { op: 'menu.prepend', call: async (q) => (state.z = await q.menu.prepend(state.menu, { id: 'z', text: 'Zero' })),
      expect: isInteger },
    { op: 'menu.insert',
      call: async (q) => (state.c = await q.menu.insert(state.menu, { id: 'c', text: 'Gamma', accelerator: 'shift+ctrl+g' }, 1)),
      expect: isInteger },
    { op: 'menu.items', call: async (q) => ids(q), expect: equals(['z', 'c', 'a', 'b']) },
    { op: 'menu.get', call: (q) => q.menu.get(state.menu, 'c'),
      expect: (v) => (v && v.item === state.c && v.text === 'Gamma' && v.accelerator === 'Ctrl+Shift+G') ||
        'expected item c, its accelerator in the one form' },
    { op: 'menu.text', call: (q) => q.menu.text(state.c), expect: equals('Gamma') },
    { op: 'menu.set_text', call: (q) => q.menu.setText(state.c, 'Gamma two'),
      expect: async (v, c, q) => (v === null && (await q.menu.text(state.c)) === 'Gamma two') || 'the text did not change' },
    { op: 'menu.set_accelerator', call: (q) => q.menu.setAccelerator(state.c, 'Alt+F4'),
      expect: async (v, c, q) => (await q.menu.get(state.menu, 'c')).accelerator === 'Alt+F4' || 'the accelerator did not change' },
    { op: 'menu.set_icon', call: async (q) => q.menu.setIcon(state.c, await q.image.new(pixel, 1, 1)), expect: isNull },
    { op: 'menu.is_enabled', call: (q) => q.menu.isEnabled(state.b), expect: equals(true) },
    { op: 'menu.set_enabled', call: (q) => q.menu.setEnabled(state.b, false),
      expect: async (v, c, q) => (await q.menu.isEnabled(state.b)) === false || 'still enabled' },
    { op: 'menu.is_checked', call: (q) => q.menu.isChecked(state.b), expect: equals(false) },
    { op: 'menu.set_checked', call: (q) => q.menu.setChecked(state.b, true),
      expect: async (v, c, q) => (await q.menu.isChecked(state.b)) === true || 'not checked' },
    { op: 'menu.remove', call: (q) => q.menu.remove(state.menu, state.z),
      expect: async (v, c, q) => equals(['c', 'a', 'b'])(await ids(q)) },
    { op: 'menu.remove_at', call: (q) => q.menu.removeAt(state.menu, 0),
      expect: async (v, c, q) => equals(['a', 'b'])(await ids(q)) },
    // The menu bar takes its height off the page's viewport; taken off, it gives it back. Linux has no
    // application-wide menu bar: the application menu is the window's.
    { op: 'menu.set_as_window_menu', call: (q) => barComesAndGoes((m) => q.menu.setAsWindowMenu(m)),
      expect: (v) => (v.shown < v.before && v.after === v.before) || 'the menu bar did not come and go above the page' },
    { op: 'menu.set_as_app_menu', call: (q) => barComesAndGoes((m) => q.menu.setAsAppMenu(m)),
      expect: (v) => (v.shown < v.before && v.after === v.before) || 'the application menu did not show as the menu bar' },
    // Last: a popup holds the pointer until it is dismissed.
    { op: 'menu.popup', call: (q) => q.menu.popup(state.menu, { x: 20, y: 20 }), expect: isNull, mayFail: failsOnlyAsFailure },
  ],
  badArguments: [
    { op: 'menu.append', call: (q) => q.menu.append(state.menu, { text: 5 }), argument: 'item.text',
      after: async (q) => equals(['a', 'b'])(await ids(q)) === true },
    { op: 'menu.set_accelerator', call: (q) => q.menu.setAccelerator(state.b, 'Ctrl+Ctrl+A'), argument: 'accelerator' },
    { op: 'menu.insert', call: (q) => q.menu.insert(state.menu, { text: 'Far' }, 99), argument: 'position' },
    { op: 'menu.set_enabled', call: (q) => q.menu.setEnabled(state.b, 'no'), argument: 'enabled' },
  ],
  lifetime: [
    { kind: 'menu', make: (q) => q.menu.new([{ text: 'Kept' }]), use: (q, handle) => q.menu.items(handle) },
    { kind: 'menu item', make: async (q) => q.menu.append(await q.menu.new([]), { text: 'Kept' }),
      use: (q, handle) => q.menu.text(handle) },
  ],
};
