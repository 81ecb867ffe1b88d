// The typed client of the shell's page bridge. Import it from a page the shell admits:
//
//   import * as quorvane from '/quorvane-page-api.js';   // or wherever the engine serves it from
//   const name = await quorvane.app.name();
//
// Every function calls one operation through `window.quorvane.invoke` and returns a Promise of its
// JSON result. A refusal or a failure rejects with a `QuorvaneError`, whose `code` is stable.

/** Why a call failed: `code` is one of the codes in the guide, `message` says it for a person. */
export class QuorvaneError extends Error {
  constructor(code, message, operation) {
    super(message);
    this.name = 'QuorvaneError';
    this.code = code;
    this.operation = operation;
  }
}

// The shell rejects with a message text; the code is read from the way the shell words each kind.
function codeOf(message) {
  if (/ not allowed on this page$/.test(message)) return 'refused';
  if (/ not found$/.test(message)) return 'unknown_operation';
  if (/^(missing required argument|invalid argument|arguments must be)/.test(message)) return 'bad_argument';
  if (/^unknown .*handle/.test(message)) return 'unknown_handle';
  if (/ limit reached/.test(message)) return 'limit';
  if (/not (available|supported)/.test(message)) return 'unsupported';
  return 'failed';
}

/** Calls `operation` with named arguments; what every function below does. */
export function invoke(operation, args = {}) {
  // The global object's own property: `window` in this module is the window area below.
  const bridge = globalThis.quorvane;
  if (!bridge || typeof bridge.invoke !== 'function')
    return Promise.reject(new QuorvaneError('no_bridge', 'this page is not shown by the Quorvane shell', operation));
  return Promise.resolve()
    .then(() => bridge.invoke(operation, args))
    .catch((error) => {
      const message = typeof error === 'string' ? error : String(error && error.message || error);
      throw new QuorvaneError(codeOf(message), message, operation);
    });
}

// --- Application (app.*) ---
export const app = {
  /** The shell's version, e.g. "1.0.7". */
  version: () => invoke('app.version'),
  /** The product's name, "Quorvane". */
  name: () => invoke('app.name'),
  /** The web engine the window runs on, e.g. "WebKitGTK 2.50.1". */
  platformVersion: () => invoke('app.platform_version'),
  /** The application id, "app.quorvane.desktop". */
  identifier: () => invoke('app.identifier'),
  /** How this copy was installed: "deb", "tarball" (the release bundle) or "source". */
  bundleType: () => invoke('app.bundle_type'),
  /** Whether pages can open more windows: false, the shell has the one window `main`. */
  supportsMultipleWindows: () => invoke('app.supports_multiple_windows'),
  // app: listeners
  /**
   * Calls `callback(payload)` at each application event `name`: 'window-shown', 'window-hidden',
   * 'window-focused', 'window-blurred' (payload {window}), 'theme-changed' ({theme: 'light'|'dark'}),
   * 'exit-requested' (null). Resolves with the listener's handle, for removeListener.
   */
  registerListener: (name, callback) =>
    event.onEvent(`app.${name}`, callback, () => invoke('app.register_listener', { event: name })).then((l) => l.listener),
  /** Removes a listener registerListener made; its callback hears nothing more. */
  removeListener: (listener) => event.unlisten(listener, 'app.remove_listener'),
};

// --- Events (event.*) ---
export const event = {
  // The shell hands every event to the page as one DOM event, 'quorvane:event', with {event, payload,
  // listener}; the callbacks are kept here by listener handle. An event for a handle not heard of yet (its
  // answer still under way) waits for it, a little.
  ...(() => {
    const callbacks = new Map();
    const early = [];
    let hooked = false;
    const hook = () => {
      if (hooked) return;
      hooked = true;
      globalThis.addEventListener('quorvane:event', (domEvent) => {
        const detail = domEvent && domEvent.detail;
        if (!detail || typeof detail.listener !== 'number') return;
        const callback = callbacks.get(detail.listener);
        if (callback) callback(detail.payload, detail);
        else if (early.length < 256) early.push(detail);
      });
    };
    const keep = (listener, callback) => {
      callbacks.set(listener, callback);
      for (let i = 0; i < early.length; ) {
        if (early[i].listener !== listener) {
          i++;
          continue;
        }
        const [detail] = early.splice(i, 1);
        callback(detail.payload, detail);
      }
    };
    return {
      /**
       * Generic: listens with `register` (by default event.listen for `name`) and calls
       * `callback(payload, {event, payload, listener})` at each event. Resolves with
       * {listener, unlisten}; other areas build their on... functions on it.
       */
      onEvent(name, callback, register = () => invoke('event.listen', { event: name })) {
        if (typeof callback !== 'function')
          return Promise.reject(new QuorvaneError('bad_argument', "invalid argument 'callback': expected a function", 'event.listen'));
        hook();
        return register().then((listener) => {
          keep(listener, callback);
          return { listener, unlisten: () => event.unlisten(listener) };
        });
      },
      /** Calls `callback(payload, detail)` at each event `name`; resolves with a function that stops it. */
      listen: (name, callback) => event.onEvent(name, callback).then((l) => l.unlisten),
      /** Stops a listener by its handle; its callback hears nothing more. */
      unlisten(listener, operation = 'event.unlisten') {
        callbacks.delete(listener);
        return invoke(operation, { listener });
      },
      /** Sends `payload` (any JSON, at most 1 MiB) to every listener of `name`, in every window. */
      emit: (name, payload = null) => invoke('event.emit', { event: name, payload }),
      /** The same, to the listeners in the pages of the window labelled `target` ('main'). */
      emitTo: (target, name, payload = null) => invoke('event.emit_to', { target, event: name, payload }),
    };
  })(),
};

// --- Images (image.*) ---
// Bytes travel as base64 text: the bridge carries JSON.
function base64Of(bytes) {
  if (typeof bytes === 'string') return bytes;
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
  if (!(view instanceof Uint8Array)) return bytes; // the shell names the argument that is wrong
  let text = '';
  for (let i = 0; i < view.length; i += 0x8000) text += String.fromCharCode(...view.subarray(i, i + 0x8000));
  return btoa(text);
}
function bytesOf(base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}
export const image = {
  /**
   * An image of `width` × `height` straight RGBA pixels (8 bits a channel, rows top to bottom):
   * `rgba` is a Uint8Array, an ArrayBuffer or their base64 text. Resolves with its handle.
   */
  new: (rgba, width, height) => invoke('image.new', { rgba: base64Of(rgba), width, height }),
  /** An image from the bytes of a PNG, JPEG or ICO file (Uint8Array, ArrayBuffer or base64 text). */
  fromBytes: (bytes) => invoke('image.from_bytes', { bytes: base64Of(bytes) }),
  /** An image from a PNG, JPEG or ICO file at an absolute path. */
  fromPath: (path) => invoke('image.from_path', { path }),
  /** The image's pixels as straight RGBA, a Uint8Array of width × height × 4 bytes. */
  rgba: (image) => invoke('image.rgba', { image }).then(bytesOf),
  /** The image's {width, height} in pixels. */
  size: (image) => invoke('image.size', { image }),
};

// --- Resources (resources.*) ---
export const resources = {
  /** Frees what a handle names (an image, a menu, a tray icon, a listener) before its document goes. */
  close: (handle) => invoke('resources.close', { handle }),
};

// --- Menus (menu.*) ---
export const menu = {
  /**
   * A menu, optionally with items: [{id?, text, kind?: 'normal'|'check'|'separator'|'submenu',
   * accelerator?: 'Ctrl+Shift+N', enabled?, checked?, icon?: image handle, items?: [...]}]. Resolves
   * with its handle.
   */
  new: (items) => invoke('menu.new', items === undefined ? {} : { items }),
  /** An Edit menu (Undo, Redo, Cut, Copy, Paste, Select All) and a Window menu (Minimise, Close). */
  createDefault: () => invoke('menu.create_default'),
  /** The menu's items: [{item, id, kind, text, accelerator, enabled, checked, icon, submenu}]. */
  items: (menu) => invoke('menu.items', { menu }),
  /** The first item with `id` (the menu's own items, then its submenus'), or null. */
  get: (menu, id) => invoke('menu.get', { menu, id }),
  /** Adds an item at the end; resolves with the item's handle. */
  append: (menu, item) => invoke('menu.append', { menu, item }),
  /** Adds an item at the start. */
  prepend: (menu, item) => invoke('menu.prepend', { menu, item }),
  /** Adds an item before the one at `position` (the end when it equals the number of items). */
  insert: (menu, item, position) => invoke('menu.insert', { menu, item, position }),
  /** Takes an item (its handle) out of the menu; its handle and those below it are freed. */
  remove: (menu, item) => invoke('menu.remove', { menu, item }),
  /** Takes the item at `position` out. */
  removeAt: (menu, position) => invoke('menu.remove_at', { menu, position }),
  /** Shows the menu at the pointer, or at {x, y} of the window's page. */
  popup: (menu, at) => invoke('menu.popup', at ? { menu, x: at.x, y: at.y } : { menu }),
  text: (item) => invoke('menu.text', { item }),
  setText: (item, text) => invoke('menu.set_text', { item, text }),
  /** An image handle, or null for none. */
  setIcon: (item, icon) => invoke('menu.set_icon', { item, icon }),
  /** 'Ctrl+Shift+N', 'CmdOrCtrl+Q', or null for none. */
  setAccelerator: (item, accelerator) => invoke('menu.set_accelerator', { item, accelerator }),
  isEnabled: (item) => invoke('menu.is_enabled', { item }),
  setEnabled: (item, enabled) => invoke('menu.set_enabled', { item, enabled }),
  isChecked: (item) => invoke('menu.is_checked', { item }),
  setChecked: (item, checked) => invoke('menu.set_checked', { item, checked }),
  /** Shows the menu as the window's menu bar; null takes it off. */
  setAsWindowMenu: (menu) => invoke('menu.set_as_window_menu', { menu }),
  /** On Linux there is no application-wide menu: the same as setAsWindowMenu. */
  setAsAppMenu: (menu) => invoke('menu.set_as_app_menu', { menu }),
  /**
   * Calls `callback({menu, item, id, checked})` at each click on an item of this document's menus;
   * resolves with a function that stops it.
   */
  onClicked: (callback) => event.onEvent('menu.clicked', callback).then((l) => l.unlisten),
};

// --- Paths (path.*) ---
export const path = {
  /** A folder by name ("download", "config", "app_cache", ...): its path, or null where the desktop has none. */
  resolveDirectory: (directory) => invoke('path.resolve_directory', { directory }),
  /** The last part of `path`, with `ext` cut off its end when given. */
  basename: (path, ext) => invoke('path.basename', ext === undefined ? { path } : { path, ext }),
  dirname: (path) => invoke('path.dirname', { path }),
  extname: (path) => invoke('path.extname', { path }),
  isAbsolute: (path) => invoke('path.is_absolute', { path }),
  normalize: (path) => invoke('path.normalize', { path }),
  join: (...paths) => invoke('path.join', { paths }),
  /** An absolute path; relative parts start from the user's home folder. */
  resolve: (...paths) => invoke('path.resolve', { paths }),
};

// --- Tray (tray.*) ---
export const tray = {
  /**
   * A tray icon of this page: {id?, title?, tooltip?, icon?: image handle, menu?: menu handle,
   * visible?, show_menu_on_left_click?}. Resolves with its handle.
   */
  new: (options = {}) => invoke('tray.new', options),
  /** The handle of this page's icon with `id`, or of the shell's own ('main'); null when there is none. */
  getById: (id) => invoke('tray.get_by_id', { id }),
  /** Removes this page's icon with `id`; resolves with whether there was one. 'main' is refused. */
  removeById: (id) => invoke('tray.remove_by_id', { id }),
  /** An image handle, or null for the application's icon. */
  setIcon: (tray, icon) => invoke('tray.set_icon', { tray, icon }),
  /** Accepted and without effect on Linux, where icons are drawn as given. */
  setIconAsTemplate: (tray, template) => invoke('tray.set_icon_as_template', { tray, template }),
  /** A menu handle, or null for none. */
  setMenu: (tray, menu) => invoke('tray.set_menu', { tray, menu }),
  setShowMenuOnLeftClick: (tray, enabled) => invoke('tray.set_show_menu_on_left_click', { tray, enabled }),
  /** Accepted and without effect on Linux: no icon file is written. */
  setTempDirPath: (tray, path) => invoke('tray.set_temp_dir_path', { tray, path }),
  setTitle: (tray, title) => invoke('tray.set_title', { tray, title }),
  setTooltip: (tray, tooltip) => invoke('tray.set_tooltip', { tray, tooltip }),
  setVisible: (tray, visible) => invoke('tray.set_visible', { tray, visible }),
  /** Calls `callback({tray, id, button, x, y})` at each click on this page's icons. */
  onClicked: (callback) => event.onEvent('tray.clicked', callback).then((l) => l.unlisten),
  /** Calls `callback({tray, id})` when a panel shows the menu of one of this page's icons. */
  onMenuOpened: (callback) => event.onEvent('tray.menu-opened', callback).then((l) => l.unlisten),
};

// --- Web views (webview.*) ---
export const webview = {
  /** The web views there are: [{label: "main", window: "main"}]. */
  list: () => invoke('webview.list'),
  /** Where the web view is within its window's client area: {x, y}. */
  position: () => invoke('webview.position'),
  size: () => invoke('webview.size'),
  /** Opens or closes the developer tools; only development builds have them. */
  internalToggleDevtools: () => invoke('webview.internal_toggle_devtools'),
};

// --- Window (window.*) ---
export const window = {
  /** The windows there are: [{label, title, visible}]. */
  list: () => invoke('window.list'),
  title: () => invoke('window.title'),
  /** The client area's position on the desktop, {x, y}; null where the display does not tell (Wayland). */
  innerPosition: () => invoke('window.inner_position'),
  /** The position of the window with the window manager's frame; null on Wayland. */
  outerPosition: () => invoke('window.outer_position'),
  /** The client area's size, {width, height}. */
  innerSize: () => invoke('window.inner_size'),
  /** The size with the window manager's frame. */
  outerSize: () => invoke('window.outer_size'),
  scaleFactor: () => invoke('window.scale_factor'),
  isFullscreen: () => invoke('window.is_fullscreen'),
  isMinimized: () => invoke('window.is_minimized'),
  isMaximized: () => invoke('window.is_maximized'),
  isFocused: () => invoke('window.is_focused'),
  isDecorated: () => invoke('window.is_decorated'),
  isResizable: () => invoke('window.is_resizable'),
  isMaximizable: () => invoke('window.is_maximizable'),
  isMinimizable: () => invoke('window.is_minimizable'),
  isClosable: () => invoke('window.is_closable'),
  isVisible: () => invoke('window.is_visible'),
  isEnabled: () => invoke('window.is_enabled'),
  isAlwaysOnTop: () => invoke('window.is_always_on_top'),
  /** "light" or "dark", as the desktop draws the window. */
  theme: () => invoke('window.theme'),
  /** The monitor the window is mostly on, or null. */
  currentMonitor: () => invoke('window.current_monitor'),
  /** The desktop's primary monitor, or null where it names none. */
  primaryMonitor: () => invoke('window.primary_monitor'),
  /** The monitor that holds the point, or null when none does. */
  monitorFromPoint: (x, y) => invoke('window.monitor_from_point', { x, y }),
  availableMonitors: () => invoke('window.available_monitors'),
  /** The pointer's position on the desktop, {x, y}; null on Wayland. */
  cursorPosition: () => invoke('window.cursor_position'),
  /** Always null on Linux. */
  activityName: () => invoke('window.activity_name'),
  /** Always null on Linux. */
  sceneIdentifier: () => invoke('window.scene_identifier'),
  show: () => invoke('window.show'),
  hide: () => invoke('window.hide'),
  setFocus: () => invoke('window.set_focus'),
  unminimize: () => invoke('window.unminimize'),
  /** Maximises the window, or gives it back its size when it is maximised. */
  internalToggleMaximize: () => invoke('window.internal_toggle_maximize'),
};

// --- Notifications (notification.*) ---
export const notification = {
  isPermissionGranted: () => invoke('notification.is_permission_granted'),
  requestPermission: () => invoke('notification.request_permission'),
  permissionState: () => invoke('notification.permission_state'),
  checkPermissions: () => invoke('notification.check_permissions'),
  /** Shows a notification; resolves with its id. */
  notify: (options) => invoke('notification.notify', options),
  show: (options) => invoke('notification.show', options),
  /** Shows several at once (all or none); resolves with their ids, in order. */
  batch: (notifications) => invoke('notification.batch', { notifications }),
  /** Takes one off the screen by id (a number) or tag (a string); resolves with whether one was shown. */
  cancel: (idOrTag) => invoke('notification.cancel', typeof idOrTag === 'number' ? { id: idOrTag } : { tag: idOrTag }),
  pending: () => invoke('notification.pending'),
  active: () => invoke('notification.active'),
  removeActive: (ids) => invoke('notification.remove_active', { ids }),
  createChannel: (channel) => invoke('notification.create_channel', channel),
  removeChannel: (id) => invoke('notification.remove_channel', { id }),
  listChannels: () => invoke('notification.list_channels'),
  registerActionTypes: (types) => invoke('notification.register_action_types', { types }),
  registerListener: () => invoke('notification.register_listener'),
  ...(() => {
    // One listener of the shell's for the document, registered on the first callback; events of other
    // listeners (event.listen) are theirs.
    const callbacks = new Map([['notification.clicked', new Set()], ['notification.action', new Set()],
                               ['notification.closed', new Set()]]);
    let registered = null;
    function on(name, callback) {
      callbacks.get(name).add(callback);
      if (!registered) {
        registered = invoke('notification.register_listener').then((ids) => {
          const ours = new Set(Object.values(ids));
          globalThis.addEventListener('quorvane:event', (e) => {
            const { event, payload, listener } = e.detail || {};
            if (callbacks.has(event) && ours.has(listener))
              for (const fn of callbacks.get(event)) fn(payload);
          });
          return ids;
        });
        registered.catch(() => { registered = null; });
      }
      return registered.then(() => () => callbacks.get(name).delete(callback));
    }
    return {
      /** `callback({id, tag, channel})` when the user clicks one of this document's notifications. */
      onClicked: (callback) => on('notification.clicked', callback),
      /** `callback({id, tag, action})` when the user chooses one of its buttons. */
      onAction: (callback) => on('notification.action', callback),
      /** `callback({id, tag, reason})` when one goes: "expired", "dismissed", "closed" or "undefined". */
      onClosed: (callback) => on('notification.closed', callback),
    };
  })(),
};

// --- Settings store (store.*) ---
export const store = {
  /** Opens the settings store (the shell's own, quorvane.json); there is one, whatever the name. */
  load: () => invoke('store.load'),
  getStore: () => invoke('store.get_store'),
  /** The value kept under `key`, or null. */
  get: (key) => invoke('store.get', { key }),
  /** Keeps `value` (any JSON) under `key`, in memory until save(). */
  set: (key, value) => invoke('store.set', { key, value }),
  has: (key) => invoke('store.has', { key }),
  /** Whether the key was there. */
  delete: (key) => invoke('store.delete', { key }),
  clear: () => invoke('store.clear'),
  reset: () => invoke('store.reset'),
  keys: () => invoke('store.keys'),
  values: () => invoke('store.values'),
  /** [[key, value], ...] */
  entries: () => invoke('store.entries'),
  length: () => invoke('store.length'),
  /** Reads the file again, dropping what was not saved. */
  reload: () => invoke('store.reload'),
  /** Writes the store to its file. */
  save: () => invoke('store.save'),
};

// --- Updater (updater.*) ---
export const updater = {
  /** The update offered, {version, notes, date}, or null when this is the newest. */
  check: () => invoke('updater.check'),
  /** Downloads and verifies the update offered (checking first when needed). */
  download: () => invoke('updater.download'),
  /** Installs the downloaded update; the shell restarts into it. */
  install: () => invoke('updater.install'),
  downloadAndInstall: () => invoke('updater.download_and_install'),
};

// --- Shell (shell.*) ---
export const shell = {
  /** Opens an http, https, mailto or tel address with the desktop's default handler. */
  open: (url) => invoke('shell.open', { url }),
};

// --- The shell's own commands ---
/** The shell's own commands, apart from the areas: the unread summary and the server address. */
export const commands = {
  /** Shows the counts in the tray's tooltip and on the launcher icon; both are whole numbers >= 0. */
  setBadge: ({ unread, actionRequired }) => invoke('set_badge', { unread, actionRequired }),
  /** The address of the server the window shows. */
  getServerUrl: () => invoke('get_server_url'),
  /** Stores `url` as the server address and takes the window there. */
  setServerUrl: (url) => invoke('set_server_url', { url }),
};
