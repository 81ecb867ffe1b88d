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
  // section: app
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
  // section: menu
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
  // section: path
};

// --- Tray (tray.*) ---
export const tray = {
  // section: tray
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
  // section: webview
};

// --- Window (window.*) ---
export const window = {
  // section: window
};

// --- Notifications (notification.*) ---
export const notification = {
  // section: notification
};

// --- Settings store (store.*) ---
export const store = {
  // section: store
};

// --- Updater (updater.*) ---
export const updater = {
  // section: updater
};

// --- Shell (shell.*) ---
export const shell = {
  // section: shell
};
