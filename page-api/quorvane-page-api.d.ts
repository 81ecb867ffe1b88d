// Types of the shell's page bridge client (quorvane-page-api.js).

export type ErrorCode =
  | 'no_bridge' | 'refused' | 'unknown_operation' | 'bad_argument' | 'unknown_handle' | 'limit'
  | 'unsupported' | 'failed';

export class QuorvaneError extends Error {
  readonly code: ErrorCode;
  readonly operation: string;
}

/** A handle to something the page made (an image, a menu, a menu item, a tray icon): a number. */
export type Handle = number;

export function invoke(operation: string, args?: Record<string, unknown>): Promise<unknown>;

// --- Application (app.*) ---
export declare const app: {
  // section: app
};

// --- Events (event.*) ---
export declare const event: {
  // section: event
};

// --- Images (image.*) ---
export declare const image: {
  // section: image
};

// --- Resources (resources.*) ---
export declare const resources: {
  // section: resources
};

// --- Menus (menu.*) ---
export declare const menu: {
  // section: menu
};

// --- Paths (path.*) ---
export declare const path: {
  // section: path
};

// --- Tray (tray.*) ---
export declare const tray: {
  // section: tray
};

// --- Web views (webview.*) ---
export declare const webview: {
  // section: webview
};

// --- Window (window.*) ---
export declare const window: {
  // section: window
};

// --- Notifications (notification.*) ---
export declare const notification: {
  // section: notification
};

// --- Settings store (store.*) ---
export declare const store: {
  // section: store
};

// --- Updater (updater.*) ---
export declare const updater: {
  // section: updater
};

// --- Shell (shell.*) ---
export declare const shell: {
  // section: shell
};

// --- The shell's own commands ---
export declare const commands: {
  setBadge(counts: { unread: number; actionRequired: number }): Promise<null>;
  getServerUrl(): Promise<string>;
  setServerUrl(url: string): Promise<null>;
};
