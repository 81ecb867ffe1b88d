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
  // section: tray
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
export declare const notification: {
  // section: notification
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
