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
  // app: listeners
  /** Calls `callback` at each application event; resolves with the listener's handle. */
  registerListener<K extends keyof AppEvents>(name: K, callback: (payload: AppEvents[K]) => void): Promise<Handle>;
  /** Removes a listener registerListener made. */
  removeListener(listener: Handle): Promise<null>;
};

// --- Events (event.*) ---
/** What the shell hands a page with each event. */
export interface EventDetail<T = unknown> {
  event: string;
  payload: T;
  listener: Handle;
}
/** The application events and their payloads (app.registerListener). */
export interface AppEvents {
  'window-shown': { window: string };
  'window-hidden': { window: string };
  'window-focused': { window: string };
  'window-blurred': { window: string };
  'theme-changed': { theme: 'light' | 'dark' };
  'exit-requested': null;
}
/** Bytes as the image functions take them: raw, or their base64 text. */
export type Bytes = Uint8Array | ArrayBuffer | string;

export declare const event: {
  /** Listens with `register` (default: event.listen for `name`); the base of every on... function. */
  onEvent<T = unknown>(
    name: string,
    callback: (payload: T, detail: EventDetail<T>) => void,
    register?: () => Promise<Handle>,
  ): Promise<{ listener: Handle; unlisten: () => Promise<null> }>;
  /** Calls `callback` at each event `name`; resolves with a function that stops it. */
  listen<T = unknown>(name: string, callback: (payload: T, detail: EventDetail<T>) => void): Promise<() => Promise<null>>;
  /** Stops a listener by its handle. */
  unlisten(listener: Handle): Promise<null>;
  /** To every listener of `name` in every window; `payload` is JSON of at most 1 MiB. */
  emit(name: string, payload?: unknown): Promise<null>;
  /** To the listeners in the pages of the window labelled `target` (the one window is 'main'). */
  emitTo(target: string, name: string, payload?: unknown): Promise<null>;
};

// --- Images (image.*) ---
export declare const image: {
  /** An image of `width` × `height` straight RGBA pixels; resolves with its handle. */
  new: (rgba: Bytes, width: number, height: number) => Promise<Handle>;
  /** An image from PNG, JPEG or ICO bytes. */
  fromBytes(bytes: Bytes): Promise<Handle>;
  /** An image from a PNG, JPEG or ICO file at an absolute path. */
  fromPath(path: string): Promise<Handle>;
  /** The pixels as straight RGBA, width × height × 4 bytes. */
  rgba(image: Handle): Promise<Uint8Array>;
  /** The size in pixels. */
  size(image: Handle): Promise<{ width: number; height: number }>;
};

// --- Resources (resources.*) ---
export declare const resources: {
  /** Frees what any handle of this document names (image, menu, menu item, tray icon, listener). */
  close(handle: Handle): Promise<null>;
};

// --- Menus (menu.*) ---
/** An item as menu.new, append, prepend and insert take it. */
export interface MenuItemSpec {
  id?: string;
  text?: string; // required but for separators
  kind?: 'normal' | 'check' | 'separator' | 'submenu';
  accelerator?: string | null;
  enabled?: boolean;
  checked?: boolean; // check items only
  icon?: Handle | null;
  items?: MenuItemSpec[]; // makes it a submenu
}
/** An item as menu.items and menu.get describe it. */
export interface MenuItemInfo {
  item: Handle;
  id: string;
  kind: 'normal' | 'check' | 'separator' | 'submenu';
  text: string;
  accelerator: string | null;
  enabled: boolean;
  checked: boolean;
  icon: Handle | null;
  submenu: Handle | null;
}
export interface MenuClicked { menu: Handle; item: Handle; id: string; checked: boolean }

export declare const menu: {
  // section: menu
  new(items?: MenuItemSpec[]): Promise<Handle>;
  createDefault(): Promise<Handle>;
  items(menu: Handle): Promise<MenuItemInfo[]>;
  get(menu: Handle, id: string): Promise<MenuItemInfo | null>;
  append(menu: Handle, item: MenuItemSpec): Promise<Handle>;
  prepend(menu: Handle, item: MenuItemSpec): Promise<Handle>;
  insert(menu: Handle, item: MenuItemSpec, position: number): Promise<Handle>;
  remove(menu: Handle, item: Handle): Promise<null>;
  removeAt(menu: Handle, position: number): Promise<null>;
  popup(menu: Handle, at?: { x: number; y: number }): Promise<null>;
  text(item: Handle): Promise<string>;
  setText(item: Handle, text: string): Promise<null>;
  setIcon(item: Handle, icon: Handle | null): Promise<null>;
  setAccelerator(item: Handle, accelerator: string | null): Promise<null>;
  isEnabled(item: Handle): Promise<boolean>;
  setEnabled(item: Handle, enabled: boolean): Promise<null>;
  isChecked(item: Handle): Promise<boolean>;
  setChecked(item: Handle, checked: boolean): Promise<null>;
  setAsWindowMenu(menu: Handle | null): Promise<null>;
  setAsAppMenu(menu: Handle | null): Promise<null>;
  onClicked(callback: (payload: MenuClicked) => void): Promise<() => Promise<null>>;
};

// --- Paths (path.*) ---
export declare const path: {
  // section: path
};

// --- Tray (tray.*) ---
export declare const tray: {
  // section: tray
  new(options?: {
    id?: string;
    title?: string;
    tooltip?: string;
    icon?: Handle | null;
    menu?: Handle | null;
    visible?: boolean;
    show_menu_on_left_click?: boolean;
  }): Promise<Handle>;
  getById(id: string): Promise<Handle | null>;
  removeById(id: string): Promise<boolean>;
  setIcon(tray: Handle, icon: Handle | null): Promise<null>;
  setIconAsTemplate(tray: Handle, template: boolean): Promise<null>;
  setMenu(tray: Handle, menu: Handle | null): Promise<null>;
  setShowMenuOnLeftClick(tray: Handle, enabled: boolean): Promise<null>;
  setTempDirPath(tray: Handle, path: string | null): Promise<null>;
  setTitle(tray: Handle, title: string): Promise<null>;
  setTooltip(tray: Handle, tooltip: string): Promise<null>;
  setVisible(tray: Handle, visible: boolean): Promise<null>;
  onClicked(
    callback: (payload: { tray: Handle; id: string; button: 'left' | 'middle'; x: number; y: number }) => void,
  ): Promise<() => Promise<null>>;
  onMenuOpened(callback: (payload: { tray: Handle; id: string }) => void): Promise<() => Promise<null>>;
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
