// Tray icons of the page's own, which the test's panel (a StatusNotifierWatcher) sees on the bus.
import { equals, isInteger, isNull } from './_checks.js';

const state = {};
const pixel = new Uint8Array([255, 128, 0, 255]);

export default {
  calls: [
    { op: 'tray.new',
      call: async (q) => (state.tray = await q.tray.new({ id: 'conformance', title: 'Conformance', tooltip: 'Tip' })),
      expect: isInteger },
    { op: 'tray.get_by_id', call: (q) => q.tray.getById('conformance'), expect: (v) => v === state.tray || 'not the icon made' },
    { op: 'tray.set_title', call: (q) => q.tray.setTitle(state.tray, 'Conformance title'), expect: isNull,
      desktop: { tray: { title: 'Conformance title' } } },
    { op: 'tray.set_tooltip', call: (q) => q.tray.setTooltip(state.tray, 'Conformance tip'), expect: isNull },
    { op: 'tray.set_icon', call: async (q) => q.tray.setIcon(state.tray, await q.image.new(pixel, 1, 1)), expect: isNull },
    { op: 'tray.set_icon_as_template', call: (q) => q.tray.setIconAsTemplate(state.tray, true), expect: isNull },
    { op: 'tray.set_menu', call: async (q) => q.tray.setMenu(state.tray, await q.menu.new([{ id: 'open', text: 'Open' }])),
      expect: isNull },
    { op: 'tray.set_show_menu_on_left_click', call: (q) => q.tray.setShowMenuOnLeftClick(state.tray, false), expect: isNull },
    { op: 'tray.set_temp_dir_path', call: (q) => q.tray.setTempDirPath(state.tray, null), expect: isNull },
    { op: 'tray.set_visible', call: (q) => q.tray.setVisible(state.tray, true), expect: isNull },
    { op: 'tray.remove_by_id',
      call: async (q) => { await q.tray.new({ id: 'conformance-gone' }); return q.tray.removeById('conformance-gone'); },
      expect: async (v, c, q) => (v === true && (await q.tray.getById('conformance-gone')) === null) || 'not removed' },
  ],
  badArguments: [
    { op: 'tray.new', call: (q) => q.tray.new({ id: 'conformance' }), argument: 'id' },
    { op: 'tray.set_title', call: (q) => q.tray.setTitle(state.tray, 7), argument: 'title' },
    { op: 'tray.set_visible', call: (q) => q.tray.setVisible(state.tray, 'yes'), argument: 'visible' },
  ],
  lifetime: [
    { kind: 'tray icon', make: (q) => q.tray.new({ id: 'conformance-kept', title: 'Kept' }),
      use: (q, handle) => q.tray.setTitle(handle, 'Still here') },
  ],
};
