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
};

// --- Events (event.*) ---
export const event = {
  // section: event
};

// --- Images (image.*) ---
export const image = {
  // section: image
};

// --- Resources (resources.*) ---
export const resources = {
  // section: resources
};

// --- Menus (menu.*) ---
export const menu = {
  // section: menu
};

// --- Paths (path.*) ---
export const path = {
  // section: path
};

// --- Tray (tray.*) ---
export const tray = {
  // section: tray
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
