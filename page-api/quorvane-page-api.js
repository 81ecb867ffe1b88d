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
