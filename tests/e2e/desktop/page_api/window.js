// The calling window: queries, compared with the X window where the test can see it, and the few
// actions a page may take on its own window.
import { equals, isBoolean, isNull, isPoint, isSize, same } from './_checks.js';

const isMonitor = (m) =>
  (m && typeof m === 'object' && isSize(m.size) === true && isPoint(m.position) === true &&
   isPoint(m.work_area) === true && isSize(m.work_area) === true && typeof m.scale_factor === 'number' &&
   (m.name === null || typeof m.name === 'string')) ||
  'expected a monitor {name, position, size, work_area, scale_factor}';

export default {
  calls: [
    { op: 'window.list', call: (q) => q.window.list(),
      expect: async (v, c, q) => same(v, [{ label: 'main', title: await q.window.title(), visible: true }]) ||
        'expected the one window main, visible, with its title' },
    { op: 'window.title', call: (q) => q.window.title(), desktop: { window: 'title' } },
    { op: 'window.inner_size', call: (q) => q.window.innerSize(), expect: isSize, desktop: { window: 'size' } },
    { op: 'window.outer_size', call: (q) => q.window.outerSize(), expect: isSize, desktop: { window: 'size' } },
    { op: 'window.inner_position', call: (q) => q.window.innerPosition(), expect: isPoint,
      desktop: { window: 'position' } },
    { op: 'window.outer_position', call: (q) => q.window.outerPosition(), expect: isPoint,
      desktop: { window: 'position' } },
    { op: 'window.scale_factor', call: (q) => q.window.scaleFactor(), expect: equals(1) },
    { op: 'window.is_fullscreen', call: (q) => q.window.isFullscreen(), expect: equals(false) },
    { op: 'window.is_minimized', call: (q) => q.window.isMinimized(), expect: equals(false) },
    { op: 'window.is_maximized', call: (q) => q.window.isMaximized(), expect: isBoolean },
    // The shell gives its window the focus as the last step of its start, which may come after this.
    { op: 'window.is_focused', call: (q) => q.window.isFocused(), expect: isBoolean },
    { op: 'window.is_decorated', call: (q) => q.window.isDecorated(), expect: equals(true) },
    { op: 'window.is_resizable', call: (q) => q.window.isResizable(), expect: equals(true) },
    { op: 'window.is_maximizable', call: (q) => q.window.isMaximizable(), expect: equals(true) },
    { op: 'window.is_minimizable', call: (q) => q.window.isMinimizable(), expect: equals(true) },
    { op: 'window.is_closable', call: (q) => q.window.isClosable(), expect: equals(true) },
    { op: 'window.is_visible', call: (q) => q.window.isVisible(), expect: equals(true) },
    { op: 'window.is_enabled', call: (q) => q.window.isEnabled(), expect: equals(true) },
    { op: 'window.is_always_on_top', call: (q) => q.window.isAlwaysOnTop(), expect: equals(false) },
    { op: 'window.theme', call: (q) => q.window.theme(),
      expect: (v) => v === 'light' || v === 'dark' || 'expected "light" or "dark"' },
    { op: 'window.current_monitor', call: (q) => q.window.currentMonitor(), expect: isMonitor,
      desktop: { screen: 'monitor' } },
    { op: 'window.primary_monitor', call: (q) => q.window.primaryMonitor(), expect: isMonitor,
      desktop: { screen: 'monitor' } },
    { op: 'window.monitor_from_point', call: (q) => q.window.monitorFromPoint(10, 10), expect: isMonitor,
      desktop: { screen: 'monitor' } },
    { op: 'window.available_monitors', call: (q) => q.window.availableMonitors(),
      expect: (v) => (Array.isArray(v) && v.length >= 1 && v.every((m) => isMonitor(m) === true)) ||
        'expected a list of monitors' },
    // On X11 the pointer has a place; only Wayland has no answer (null).
    { op: 'window.cursor_position', call: (q) => q.window.cursorPosition(), expect: isPoint },
    { op: 'window.activity_name', call: (q) => q.window.activityName(), expect: isNull },
    { op: 'window.scene_identifier', call: (q) => q.window.sceneIdentifier(), expect: isNull },
    // The actions; the window ends as it began: shown, not maximised.
    { op: 'window.hide', call: (q) => q.window.hide(),
      expect: async (v, c, q) => (v === null && (await q.window.isVisible()) === false) || 'still visible' },
    { op: 'window.show', call: (q) => q.window.show(),
      expect: async (v, c, q) => (v === null && (await q.window.isVisible()) === true) || 'not visible' },
    { op: 'window.unminimize', call: (q) => q.window.unminimize(), expect: isNull },
    { op: 'window.set_focus', call: (q) => q.window.setFocus(), expect: isNull },
    { op: 'window.internal_toggle_maximize',
      call: async (q) => {
        const before = await q.window.isMaximized();
        await q.window.internalToggleMaximize();
        await q.window.internalToggleMaximize();
        return before;
      },
      expect: async (before, c, q) => (await q.window.isMaximized()) === before || 'toggled twice, it changed' },
  ],
  badArguments: [
    { op: 'window.monitor_from_point', call: (q) => q.window.monitorFromPoint('left', 10), argument: 'x' },
  ],
};
