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
  version(): Promise<string>;
  name(): Promise<string>;
  platformVersion(): Promise<string>;
  identifier(): Promise<string>;
  bundleType(): Promise<'deb' | 'tarball' | 'source'>;
  supportsMultipleWindows(): Promise<false>;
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
  resolveDirectory(directory:
    | 'desktop' | 'documents' | 'download' | 'music' | 'pictures' | 'public' | 'templates' | 'videos'
    | 'home' | 'config' | 'data' | 'local_data' | 'cache' | 'state' | 'runtime' | 'temp'
    | 'app_config' | 'app_data' | 'app_local_data' | 'app_cache' | 'app_log'): Promise<string | null>;
  basename(path: string, ext?: string): Promise<string>;
  dirname(path: string): Promise<string>;
  extname(path: string): Promise<string>;
  isAbsolute(path: string): Promise<boolean>;
  normalize(path: string): Promise<string>;
  join(...paths: string[]): Promise<string>;
  resolve(...paths: string[]): Promise<string>;
};

// --- Tray (tray.*) ---
export declare const tray: {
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
  list(): Promise<{ label: string; window: string }[]>;
  position(): Promise<{ x: number; y: number }>;
  size(): Promise<{ width: number; height: number }>;
  internalToggleDevtools(): Promise<null>;
};

// --- Window (window.*) ---
export declare const window: {
  list(): Promise<{ label: string; title: string; visible: boolean }[]>;
  title(): Promise<string>;
  innerPosition(): Promise<{ x: number; y: number } | null>;
  outerPosition(): Promise<{ x: number; y: number } | null>;
  innerSize(): Promise<{ width: number; height: number }>;
  outerSize(): Promise<{ width: number; height: number }>;
  scaleFactor(): Promise<number>;
  isFullscreen(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  isDecorated(): Promise<boolean>;
  isResizable(): Promise<boolean>;
  isMaximizable(): Promise<boolean>;
  isMinimizable(): Promise<boolean>;
  isClosable(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  isEnabled(): Promise<boolean>;
  isAlwaysOnTop(): Promise<boolean>;
  theme(): Promise<'light' | 'dark'>;
  currentMonitor(): Promise<{ name: string | null; position: { x: number; y: number }; size: { width: number; height: number }; work_area: { x: number; y: number; width: number; height: number }; scale_factor: number } | null>;
  primaryMonitor(): Promise<{ name: string | null; position: { x: number; y: number }; size: { width: number; height: number }; work_area: { x: number; y: number; width: number; height: number }; scale_factor: number } | null>;
  monitorFromPoint(x: number, y: number): Promise<{ name: string | null; position: { x: number; y: number }; size: { width: number; height: number }; work_area: { x: number; y: number; width: number; height: number }; scale_factor: number } | null>;
  availableMonitors(): Promise<{ name: string | null; position: { x: number; y: number }; size: { width: number; height: number }; work_area: { x: number; y: number; width: number; height: number }; scale_factor: number }[]>;
  cursorPosition(): Promise<{ x: number; y: number } | null>;
  activityName(): Promise<null>;
  sceneIdentifier(): Promise<null>;
  show(): Promise<null>;
  hide(): Promise<null>;
  setFocus(): Promise<null>;
  unminimize(): Promise<null>;
  internalToggleMaximize(): Promise<null>;
};

// --- Notifications (notification.*) ---
export interface NotificationAction { id: string; title: string; }
export interface NotificationOptions {
  title: string;
  body?: string;
  /** An image handle of the page's images, or an icon name of the desktop's theme. */
  icon?: Handle | string;
  /** A later notification with the same tag takes this one's place. */
  tag?: string;
  /** A channel made with createChannel. */
  channel?: string;
  actions?: NotificationAction[];
  /** A type registered with registerActionTypes (instead of `actions`). */
  action_type?: string;
  silent?: boolean;
}
export interface NotificationChannel {
  id: string;
  name: string;
  description?: string;
  importance?: 'none' | 'min' | 'low' | 'default' | 'high';
  /** A sound name of the desktop's sound theme; true for the server's own, false or null for none. */
  sound?: string | boolean | null;
  vibration?: boolean;
  lights?: boolean;
}
export interface ActiveNotification { id: number; tag: string; channel: string; }
export type NotificationCloseReason = 'expired' | 'dismissed' | 'closed' | 'undefined';
export declare const notification: {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<'granted'>;
  permissionState(): Promise<'granted'>;
  checkPermissions(): Promise<{ notification: 'granted' }>;
  notify(options: NotificationOptions): Promise<number>;
  show(options: NotificationOptions): Promise<number>;
  batch(notifications: NotificationOptions[]): Promise<number[]>;
  cancel(idOrTag: number | string): Promise<boolean>;
  pending(): Promise<[]>;
  active(): Promise<ActiveNotification[]>;
  removeActive(ids: number[]): Promise<number>;
  createChannel(channel: NotificationChannel): Promise<Required<NotificationChannel>>;
  removeChannel(id: string): Promise<boolean>;
  listChannels(): Promise<Required<NotificationChannel>[]>;
  registerActionTypes(types: { id: string; actions: NotificationAction[] }[]): Promise<string[]>;
  registerListener(): Promise<Record<'notification.clicked' | 'notification.action' | 'notification.closed', number>>;
  /** Each resolves with a function that stops the callback. */
  onClicked(callback: (event: { id: number; tag: string; channel: string }) => void): Promise<() => void>;
  onAction(callback: (event: { id: number; tag: string; action: string }) => void): Promise<() => void>;
  onClosed(callback: (event: { id: number; tag: string; reason: NotificationCloseReason }) => void): Promise<() => void>;
};

// --- Settings store (store.*) ---
export declare const store: {
  load(): Promise<null>;
  getStore(): Promise<null>;
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<null>;
  has(key: string): Promise<boolean>;
  delete(key: string): Promise<boolean>;
  clear(): Promise<null>;
  reset(): Promise<null>;
  keys(): Promise<string[]>;
  values(): Promise<unknown[]>;
  entries(): Promise<[string, unknown][]>;
  length(): Promise<number>;
  reload(): Promise<null>;
  save(): Promise<null>;
};

// --- Updater (updater.*) ---
export declare const updater: {
  check(): Promise<{ version: string; notes: string; date: string } | null>;
  download(): Promise<null>;
  install(): Promise<null>;
  downloadAndInstall(): Promise<null>;
};

// --- Shell (shell.*) ---
export declare const shell: {
  open(url: string): Promise<null>;
};

// --- The shell's own commands ---
export declare const commands: {
  setBadge(counts: { unread: number; actionRequired: number }): Promise<null>;
  getServerUrl(): Promise<string>;
  setServerUrl(url: string): Promise<null>;
};
