/* The page's script interface: one global object with twelve modules that
   wrap the platform commands and the bridge's page functions. */
(function () {
  const bridge = () => window['@k_bridge_object@'];
  const SERIALIZE_TO_IPC_FN = '@k_serialize_key@';
  const module = (members, enums) => {
    const target = Object.assign(Object.create(null), members);
    Object.entries(enums || {}).forEach(([name, value]) => {
      const frozen = Object.freeze(value);
      Object.defineProperty(target, name, { get: () => frozen, enumerable: true });
    });
    return Object.freeze(target);
  };
  const camel = (snake) => snake.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase());

  function invoke(cmd, args, options) {
    return bridge().invoke(cmd, args === undefined ? {} : args, options);
  }
  function transformCallback(callback, once) {
    return bridge().transformCallback(callback, once === true);
  }
  function convertFileSrc(filePath, protocol) {
    return bridge().convertFileSrc(filePath, protocol === undefined ? 'asset' : protocol);
  }
  function isBrevix() {
    return !!window['@k_shell_marker@'];
  }

  /* A page channel: messages arrive with an index and may overtake each
     other, so they are handed on strictly in index order. */
  class Channel {
    #onmessage = () => {};
    #next = 0;
    #pending = new Map();
    #endAt = null;
    constructor(onmessage) {
      if (onmessage) {
        this.#onmessage = onmessage;
      }
      this.id = transformCallback((raw) => this.#receive(raw));
    }
    #receive(raw) {
      if ('end' in raw) {
        this.#endAt = raw.index;
      } else {
        this.#pending.set(raw.index, raw.message);
      }
      while (this.#pending.has(this.#next)) {
        const message = this.#pending.get(this.#next);
        this.#pending.delete(this.#next);
        this.#next += 1;
        this.#onmessage(message);
      }
      if (this.#endAt !== null && this.#next >= this.#endAt) {
        this.cleanupCallback();
      }
    }
    cleanupCallback() {
      bridge().unregisterCallback(this.id);
    }
    set onmessage(handler) {
      this.#onmessage = handler;
    }
    get onmessage() {
      return this.#onmessage;
    }
    [SERIALIZE_TO_IPC_FN]() {
      return '__CHANNEL__:' + this.id;
    }
    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]();
    }
  }

  class Resource {
    #rid;
    constructor(rid) {
      this.#rid = rid;
    }
    get rid() {
      return this.#rid;
    }
    async close() {
      return invoke('plugin:resources|close', { rid: this.rid });
    }
  }

  class PluginListener {
    constructor(plugin, event, channelId) {
      this.plugin = plugin;
      this.event = event;
      this.channelId = channelId;
    }
    async unregister() {
      return invoke('plugin:' + this.plugin + '|remove_listener', { event: this.event, channelId: this.channelId });
    }
  }

  async function addPluginListener(plugin, event, callback) {
    const handler = new Channel(callback);
    const args = { event: event, handler: handler };
    try {
      await invoke('plugin:' + plugin + '|register_listener', args);
    } catch (first) {
      await invoke('plugin:' + plugin + '|registerListener', args);
    }
    return new PluginListener(plugin, event, handler.id);
  }
  async function checkPermissions(plugin) {
    return invoke('plugin:' + plugin + '|check_permissions');
  }
  async function requestPermissions(plugin) {
    return invoke('plugin:' + plugin + '|request_permissions');
  }

  const core = module({
    Channel: Channel,
    PluginListener: PluginListener,
    Resource: Resource,
    SERIALIZE_TO_IPC_FN: SERIALIZE_TO_IPC_FN,
    addPluginListener: addPluginListener,
    checkPermissions: checkPermissions,
    convertFileSrc: convertFileSrc,
    invoke: invoke,
    isBrevix: isBrevix,
    requestPermissions: requestPermissions,
    transformCallback: transformCallback,
  });

  /* dpi: sizes and positions in logical or physical pixels. */
  class LogicalSize {
    constructor(width, height) {
      this.type = 'Logical';
      if (typeof width === 'object' && width !== null) {
        height = width.height;
        width = width.width;
      }
      this.width = width;
      this.height = height;
    }
    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
    [SERIALIZE_TO_IPC_FN]() {
      return { width: this.width, height: this.height };
    }
    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]();
    }
  }
  class PhysicalSize {
    constructor(width, height) {
      this.type = 'Physical';
      if (typeof width === 'object' && width !== null) {
        height = width.height;
        width = width.width;
      }
      this.width = width;
      this.height = height;
    }
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
    [SERIALIZE_TO_IPC_FN]() {
      return { width: this.width, height: this.height };
    }
    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]();
    }
  }
  class Size {
    constructor(size) {
      this.size = size;
    }
    toLogical(scaleFactor) {
      return this.size instanceof LogicalSize ? this.size : this.size.toLogical(scaleFactor);
    }
    toPhysical(scaleFactor) {
      return this.size instanceof PhysicalSize ? this.size : this.size.toPhysical(scaleFactor);
    }
    [SERIALIZE_TO_IPC_FN]() {
      return { [this.size.type]: { width: this.size.width, height: this.size.height } };
    }
    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]();
    }
  }
  class LogicalPosition {
    constructor(x, y) {
      this.type = 'Logical';
      if (typeof x === 'object' && x !== null) {
        y = x.y;
        x = x.x;
      }
      this.x = x;
      this.y = y;
    }
    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
    [SERIALIZE_TO_IPC_FN]() {
      return { x: this.x, y: this.y };
    }
    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]();
    }
  }
  class PhysicalPosition {
    constructor(x, y) {
      this.type = 'Physical';
      if (typeof x === 'object' && x !== null) {
        y = x.y;
        x = x.x;
      }
      this.x = x;
      this.y = y;
    }
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
    [SERIALIZE_TO_IPC_FN]() {
      return { x: this.x, y: this.y };
    }
    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]();
    }
  }
  class Position {
    constructor(position) {
      this.position = position;
    }
    toLogical(scaleFactor) {
      return this.position instanceof LogicalPosition ? this.position : this.position.toLogical(scaleFactor);
    }
    toPhysical(scaleFactor) {
      return this.position instanceof PhysicalPosition ? this.position : this.position.toPhysical(scaleFactor);
    }
    [SERIALIZE_TO_IPC_FN]() {
      return { [this.position.type]: { x: this.position.x, y: this.position.y } };
    }
    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]();
    }
  }
  const dpi = module({
    LogicalPosition: LogicalPosition,
    LogicalSize: LogicalSize,
    PhysicalPosition: PhysicalPosition,
    PhysicalSize: PhysicalSize,
    Position: Position,
    Size: Size,
  });

  /* event */
  const BrevixEvent = {
    WINDOW_RESIZED: 'brevix://resize',
    WINDOW_MOVED: 'brevix://move',
    WINDOW_CLOSE_REQUESTED: 'brevix://close-requested',
    WINDOW_DESTROYED: 'brevix://destroyed',
    WINDOW_FOCUS: 'brevix://focus',
    WINDOW_BLUR: 'brevix://blur',
    WINDOW_SCALE_FACTOR_CHANGED: 'brevix://scale-change',
    WINDOW_THEME_CHANGED: 'brevix://theme-changed',
    WINDOW_CREATED: 'brevix://window-created',
    WINDOW_SUSPENDED: 'brevix://suspended',
    WINDOW_RESUMED: 'brevix://resumed',
    WEBVIEW_CREATED: 'brevix://webview-created',
    DRAG_ENTER: 'brevix://drag-enter',
    DRAG_OVER: 'brevix://drag-over',
    DRAG_DROP: 'brevix://drag-drop',
    DRAG_LEAVE: 'brevix://drag-leave',
  };
  async function unlistenEvent(event, eventId) {
    window['@k_event_internals_object@'].unregisterListener(event, eventId);
    await invoke('plugin:event|unlisten', { event: event, eventId: eventId });
  }
  const toTarget = (target) => (typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target);
  async function listen(event, handler, options) {
    const target = options && options.target !== undefined ? toTarget(options.target) : { kind: 'Any' };
    const eventId = await invoke('plugin:event|listen', {
      event: event,
      target: target,
      handler: transformCallback(handler),
    });
    return async () => unlistenEvent(event, eventId);
  }
  async function once(event, handler, options) {
    return listen(event, (eventData) => {
      unlistenEvent(event, eventData.id);
      handler(eventData);
    }, options);
  }
  async function emit(event, payload) {
    await invoke('plugin:event|emit', { event: event, payload: payload });
  }
  async function emitTo(target, event, payload) {
    await invoke('plugin:event|emit_to', { target: toTarget(target), event: event, payload: payload });
  }
  const eventModule = module({ emit: emit, emitTo: emitTo, listen: listen, once: once }, { BrevixEvent: BrevixEvent });

  /* image */
  function transformImage(image) {
    if (image === null || image === undefined) {
      return null;
    }
    if (typeof image === 'string') {
      return image;
    }
    if (image instanceof Image) {
      return image.rid;
    }
    if (image instanceof Uint8Array) {
      return Array.from(image);
    }
    if (image instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(image));
    }
    return image;
  }
  class Image extends Resource {
    static async new(rgba, width, height) {
      return invoke('plugin:image|new', { rgba: transformImage(rgba), width: width, height: height })
        .then((rid) => new Image(rid));
    }
    static async fromBytes(bytes) {
      return invoke('plugin:image|from_bytes', { bytes: transformImage(bytes) }).then((rid) => new Image(rid));
    }
    static async fromPath(path) {
      return invoke('plugin:image|from_path', { path: path }).then((rid) => new Image(rid));
    }
    async rgba() {
      return invoke('plugin:image|rgba', { rid: this.rid }).then((buffer) => new Uint8Array(buffer));
    }
    async size() {
      return invoke('plugin:image|size', { rid: this.rid });
    }
  }
  const image = module({ Image: Image, transformImage: transformImage });

  /* app */
  const app = module({
    defaultWindowIcon: async () =>
      invoke('plugin:app|default_window_icon').then((rid) => (rid === null ? null : new Image(rid))),
    exit: async (code) => invoke('plugin:app|exit', { code: code === undefined ? 0 : code }),
    fetchDataStoreIdentifiers: async () => invoke('plugin:app|fetch_data_store_identifiers'),
    getBundleType: async () => invoke('plugin:app|bundle_type'),
    getIdentifier: async () => invoke('plugin:app|identifier'),
    getName: async () => invoke('plugin:app|name'),
    getVersion: async () => invoke('plugin:app|version'),
    getBrevixVersion: async () => invoke('plugin:app|shell_version'),
    hide: async () => invoke('plugin:app|app_hide'),
    onBackButtonPress: async (handler) => addPluginListener('app', 'back-button', handler),
    removeDataStore: async (uuid) => invoke('plugin:app|remove_data_store', { uuid: uuid }),
    setDockVisibility: async (visible) => invoke('plugin:app|set_dock_visibility', { visible: visible }),
    setTheme: async (theme) => invoke('plugin:app|set_app_theme', { theme: theme }),
    show: async () => invoke('plugin:app|app_show'),
    supportsMultipleWindows: async () => invoke('plugin:app|supports_multiple_windows'),
  }, {
    BundleType: { Nsis: 'nsis', Msi: 'msi', Deb: 'deb', Rpm: 'rpm', AppImage: 'appimage', App: 'app' },
  });

  /* menu */
  const menuCall = (command, args) => invoke('plugin:menu|' + command, args);
  class MenuItemBase extends Resource {
    #id;
    #kind;
    constructor(rid, id, kind) {
      super(rid);
      this.#id = id;
      this.#kind = kind;
    }
    get id() {
      return this.#id;
    }
    get kind() {
      return this.#kind;
    }
    static async _create(kind, options) {
      const handler = new Channel();
      if (options && options.action) {
        handler.onmessage = options.action;
        delete options.action;
      }
      if (options && options.icon !== undefined) {
        options.icon = transformImage(options.icon);
      }
      if (options && options.items) {
        options.items = options.items.map((item) => ('rid' in item ? [item.rid, item.kind] : item));
      }
      return menuCall('new', { kind: kind, options: options, handler: handler });
    }
  }
  const asPair = (item) => [item.rid, item.kind];
  const itemsOf = (items) => (Array.isArray(items) ? items : [items]).map(asPair);
  class MenuContainer extends MenuItemBase {
    async append(items) {
      return menuCall('append', { rid: this.rid, kind: this.kind, items: itemsOf(items) });
    }
    async prepend(items) {
      return menuCall('prepend', { rid: this.rid, kind: this.kind, items: itemsOf(items) });
    }
    async insert(items, position) {
      return menuCall('insert', { rid: this.rid, kind: this.kind, items: itemsOf(items), position: position });
    }
    async remove(item) {
      return menuCall('remove', { rid: this.rid, kind: this.kind, item: asPair(item) });
    }
    async removeAt(position) {
      return menuCall('remove_at', { rid: this.rid, kind: this.kind, position: position })
        .then((item) => (item ? itemFromKind(item) : null));
    }
    async items() {
      return menuCall('items', { rid: this.rid, kind: this.kind }).then((items) => items.map(itemFromKind));
    }
    async get(id) {
      return menuCall('get', { rid: this.rid, kind: this.kind, id: id })
        .then((item) => (item ? itemFromKind(item) : null));
    }
    async popup(at, window) {
      return menuCall('popup', {
        rid: this.rid,
        kind: this.kind,
        window: window ? window.label : null,
        at: at instanceof Position ? at : at ? new Position(at) : null,
      });
    }
  }
  class Menu extends MenuContainer {
    constructor(rid, id) {
      super(rid, id, 'Menu');
    }
    static async new(options) {
      return MenuItemBase._create('Menu', options || {}).then(([rid, id]) => new Menu(rid, id));
    }
    static async default() {
      return menuCall('create_default').then(([rid, id]) => new Menu(rid, id));
    }
    async setAsAppMenu() {
      return menuCall('set_as_app_menu', { rid: this.rid }).then((menu) => (menu ? new Menu(menu[0], menu[1]) : null));
    }
    async setAsWindowMenu(window) {
      return menuCall('set_as_window_menu', { rid: this.rid, window: window ? window.label : null })
        .then((menu) => (menu ? new Menu(menu[0], menu[1]) : null));
    }
  }
  const textMembers = (Base) => class extends Base {
    async text() {
      return menuCall('text', { rid: this.rid, kind: this.kind });
    }
    async setText(text) {
      return menuCall('set_text', { rid: this.rid, kind: this.kind, text: text });
    }
    async isEnabled() {
      return menuCall('is_enabled', { rid: this.rid, kind: this.kind });
    }
    async setEnabled(enabled) {
      return menuCall('set_enabled', { rid: this.rid, kind: this.kind, enabled: enabled });
    }
  };
  class Submenu extends textMembers(MenuContainer) {
    constructor(rid, id) {
      super(rid, id, 'Submenu');
    }
    static async new(options) {
      return MenuItemBase._create('Submenu', options || {}).then(([rid, id]) => new Submenu(rid, id));
    }
    async setAsWindowsMenuForNSApp() {
      return menuCall('set_as_windows_menu_for_nsapp', { rid: this.rid });
    }
    async setAsHelpMenuForNSApp() {
      return menuCall('set_as_help_menu_for_nsapp', { rid: this.rid });
    }
    async setIcon(icon) {
      return menuCall('set_icon', { rid: this.rid, kind: this.kind, icon: transformImage(icon) });
    }
  }
  class MenuItem extends textMembers(MenuItemBase) {
    constructor(rid, id) {
      super(rid, id, 'MenuItem');
    }
    static async new(options) {
      return MenuItemBase._create('MenuItem', options || {}).then(([rid, id]) => new MenuItem(rid, id));
    }
    async setAccelerator(accelerator) {
      return menuCall('set_accelerator', { rid: this.rid, kind: this.kind, accelerator: accelerator });
    }
  }
  class CheckMenuItem extends textMembers(MenuItemBase) {
    constructor(rid, id) {
      super(rid, id, 'Check');
    }
    static async new(options) {
      return MenuItemBase._create('Check', options || {}).then(([rid, id]) => new CheckMenuItem(rid, id));
    }
    async setAccelerator(accelerator) {
      return menuCall('set_accelerator', { rid: this.rid, kind: this.kind, accelerator: accelerator });
    }
    async isChecked() {
      return menuCall('is_checked', { rid: this.rid });
    }
    async setChecked(checked) {
      return menuCall('set_checked', { rid: this.rid, checked: checked });
    }
  }
  class IconMenuItem extends textMembers(MenuItemBase) {
    constructor(rid, id) {
      super(rid, id, 'Icon');
    }
    static async new(options) {
      return MenuItemBase._create('Icon', options || {}).then(([rid, id]) => new IconMenuItem(rid, id));
    }
    async setAccelerator(accelerator) {
      return menuCall('set_accelerator', { rid: this.rid, kind: this.kind, accelerator: accelerator });
    }
    async setIcon(icon) {
      return menuCall('set_icon', { rid: this.rid, kind: this.kind, icon: transformImage(icon) });
    }
  }
  class PredefinedMenuItem extends MenuItemBase {
    constructor(rid, id) {
      super(rid, id, 'Predefined');
    }
    static async new(options) {
      return MenuItemBase._create('Predefined', options || {}).then(([rid, id]) => new PredefinedMenuItem(rid, id));
    }
    async text() {
      return menuCall('text', { rid: this.rid, kind: this.kind });
    }
    async setText(text) {
      return menuCall('set_text', { rid: this.rid, kind: this.kind, text: text });
    }
  }
  function itemFromKind([rid, id, kind]) {
    const classes = {
      Submenu: Submenu,
      Predefined: PredefinedMenuItem,
      Check: CheckMenuItem,
      Icon: IconMenuItem,
      MenuItem: MenuItem,
    };
    const Class = classes[kind] || MenuItem;
    return new Class(rid, id);
  }
  const menu = module({
    CheckMenuItem: CheckMenuItem,
    IconMenuItem: IconMenuItem,
    Menu: Menu,
    MenuItem: MenuItem,
    PredefinedMenuItem: PredefinedMenuItem,
    Submenu: Submenu,
    itemFromKind: itemFromKind,
  }, {
    NativeIcon: {
      Add: 'Add', Advanced: 'Advanced', Bluetooth: 'Bluetooth', Bookmarks: 'Bookmarks', Caution: 'Caution',
      ColorPanel: 'ColorPanel', ColumnView: 'ColumnView', Computer: 'Computer', EnterFullScreen: 'EnterFullScreen',
      Everyone: 'Everyone', ExitFullScreen: 'ExitFullScreen', FlowView: 'FlowView', Folder: 'Folder',
      FolderBurnable: 'FolderBurnable', FolderSmart: 'FolderSmart', FollowLinkFreestanding: 'FollowLinkFreestanding',
      FontPanel: 'FontPanel', GoLeft: 'GoLeft', GoRight: 'GoRight', Home: 'Home', IChatTheater: 'IChatTheater',
      IconView: 'IconView', Info: 'Info', InvalidDataFreestanding: 'InvalidDataFreestanding',
      LeftFacingTriangle: 'LeftFacingTriangle', ListView: 'ListView', LockLocked: 'LockLocked',
      LockUnlocked: 'LockUnlocked', MenuMixedState: 'MenuMixedState', MenuOnState: 'MenuOnState',
      MobileMe: 'MobileMe', MultipleDocuments: 'MultipleDocuments', Network: 'Network', Path: 'Path',
      PreferencesGeneral: 'PreferencesGeneral', QuickLook: 'QuickLook', RefreshFreestanding: 'RefreshFreestanding',
      Refresh: 'Refresh', Remove: 'Remove', RevealFreestanding: 'RevealFreestanding',
      RightFacingTriangle: 'RightFacingTriangle', Share: 'Share', Slideshow: 'Slideshow', SmartBadge: 'SmartBadge',
      StatusAvailable: 'StatusAvailable', StatusNone: 'StatusNone', StatusPartiallyAvailable: 'StatusPartiallyAvailable',
      StatusUnavailable: 'StatusUnavailable', StopProgressFreestanding: 'StopProgressFreestanding',
      StopProgress: 'StopProgress', TrashEmpty: 'TrashEmpty', TrashFull: 'TrashFull', User: 'User',
      UserAccounts: 'UserAccounts', UserGroup: 'UserGroup', UserGuest: 'UserGuest',
    },
  });

  /* mocks: swap the bridge object for a substitute while a page is tested,
     and put the original back afterwards. */
  let original = null;
  function substitute(members) {
    if (original === null) {
      original = bridge();
    }
    const current = bridge();
    const replacement = Object.create(null);
    ['metadata', 'callbacks', 'transformCallback', 'unregisterCallback', 'runCallback', 'convertFileSrc', 'invoke',
      'postMessage', 'ipc', 'plugins'].forEach((name) => {
      replacement[name] = current[name];
    });
    Object.assign(replacement, members);
    window['@k_bridge_object@'] = replacement;
  }
  const mocks = module({
    mockIPC: (handler) => substitute({
      invoke: async (cmd, args, options) => handler(cmd, args, options),
    }),
    mockWindows: (current) => substitute({
      metadata: { currentWindow: { label: current }, currentWebview: { label: current } },
    }),
    mockConvertFileSrc: (osName) => substitute({
      convertFileSrc: (filePath, protocol) => {
        const path = encodeURIComponent(filePath);
        const scheme = protocol === undefined ? 'asset' : protocol;
        return osName === 'windows' ? 'http://' + scheme + '.localhost/' + path : scheme + '://localhost/' + path;
      },
    }),
    clearMocks: () => {
      if (original !== null) {
        window['@k_bridge_object@'] = original;
        original = null;
      }
    },
  });

  /* path */
  const BaseDirectory = {
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8, Public: 9,
    Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15, AppCache: 16, AppLog: 17,
    Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22, Template: 23,
  };
  const directory = (name) => async () => invoke('plugin:path|resolve_directory', { directory: BaseDirectory[name] });
  const pathValues = () => (bridge().plugins && bridge().plugins.path) || {};
  const path = module({
    appCacheDir: directory('AppCache'),
    appConfigDir: directory('AppConfig'),
    appDataDir: directory('AppData'),
    appLocalDataDir: directory('AppLocalData'),
    appLogDir: directory('AppLog'),
    audioDir: directory('Audio'),
    basename: async (path, ext) => invoke('plugin:path|basename', { path: path, ext: ext }),
    cacheDir: directory('Cache'),
    configDir: directory('Config'),
    dataDir: directory('Data'),
    delimiter: () => pathValues().delimiter,
    desktopDir: directory('Desktop'),
    dirname: async (path) => invoke('plugin:path|dirname', { path: path }),
    documentDir: directory('Document'),
    downloadDir: directory('Download'),
    executableDir: directory('Executable'),
    extname: async (path) => invoke('plugin:path|extname', { path: path }),
    fontDir: directory('Font'),
    homeDir: directory('Home'),
    isAbsolute: async (path) => invoke('plugin:path|is_absolute', { path: path }),
    join: async (...paths) => invoke('plugin:path|join', { paths: paths }),
    localDataDir: directory('LocalData'),
    normalize: async (path) => invoke('plugin:path|normalize', { path: path }),
    pictureDir: directory('Picture'),
    publicDir: directory('Public'),
    resolve: async (...paths) => invoke('plugin:path|resolve', { paths: paths }),
    resolveResource: async (path) =>
      invoke('plugin:path|resolve_directory', { directory: BaseDirectory.Resource, path: path }),
    resourceDir: directory('Resource'),
    runtimeDir: directory('Runtime'),
    sep: () => pathValues().sep,
    tempDir: directory('Temp'),
    templateDir: directory('Template'),
    videoDir: directory('Video'),
  }, { BaseDirectory: BaseDirectory });

  /* tray */
  const trayCall = (command, args) => invoke('plugin:tray|' + command, args);
  class TrayIcon extends Resource {
    constructor(rid, id) {
      super(rid);
      this.id = id;
    }
    static async getById(id) {
      return trayCall('get_by_id', { id: id }).then((rid) => (rid ? new TrayIcon(rid, id) : null));
    }
    static async removeById(id) {
      return trayCall('remove_by_id', { id: id });
    }
    static async new(options) {
      const opts = Object.assign({}, options || {});
      const handler = new Channel();
      if (opts.action) {
        handler.onmessage = opts.action;
        delete opts.action;
      }
      if (opts.menu) {
        opts.menu = [opts.menu.rid, opts.menu.kind];
      }
      if (opts.icon !== undefined) {
        opts.icon = transformImage(opts.icon);
      }
      return trayCall('new', { options: opts, handler: handler }).then(([rid, id]) => new TrayIcon(rid, id));
    }
    async setIcon(icon) {
      return trayCall('set_icon', { rid: this.rid, icon: transformImage(icon) });
    }
    async setMenu(menu) {
      return trayCall('set_menu', { rid: this.rid, menu: menu ? [menu.rid, menu.kind] : null });
    }
    async setTooltip(tooltip) {
      return trayCall('set_tooltip', { rid: this.rid, tooltip: tooltip });
    }
    async setTitle(title) {
      return trayCall('set_title', { rid: this.rid, title: title });
    }
    async setVisible(visible) {
      return trayCall('set_visible', { rid: this.rid, visible: visible });
    }
    async setTempDirPath(path) {
      return trayCall('set_temp_dir_path', { rid: this.rid, path: path });
    }
    async setIconAsTemplate(asTemplate) {
      return trayCall('set_icon_as_template', { rid: this.rid, asTemplate: asTemplate });
    }
    async setIconWithAsTemplate(icon, asTemplate) {
      return trayCall('set_icon_with_as_template', { rid: this.rid, icon: transformImage(icon), asTemplate: asTemplate });
    }
    async setMenuOnLeftClick(onLeft) {
      return trayCall('set_show_menu_on_left_click', { rid: this.rid, onLeft: onLeft });
    }
    async setShowMenuOnLeftClick(onLeft) {
      return trayCall('set_show_menu_on_left_click', { rid: this.rid, onLeft: onLeft });
    }
  }
  const tray = module({ TrayIcon: TrayIcon });

  /* window: a method per window command, named in lower camel case. */
  const windowCommands = ['activity_name', 'available_monitors', 'center', 'close', 'create', 'current_monitor',
    'cursor_position', 'destroy', 'get_all_windows', 'hide', 'inner_position', 'inner_size', 'is_always_on_top',
    'is_closable', 'is_decorated', 'is_enabled', 'is_focused', 'is_fullscreen', 'is_maximizable', 'is_maximized',
    'is_minimizable', 'is_minimized', 'is_resizable', 'is_visible', 'maximize', 'minimize', 'monitor_from_point',
    'outer_position', 'outer_size', 'primary_monitor', 'request_user_attention', 'scale_factor', 'scene_identifier',
    'set_always_on_bottom', 'set_always_on_top', 'set_background_color', 'set_badge_count', 'set_badge_label',
    'set_closable', 'set_content_protected', 'set_cursor_grab', 'set_cursor_icon', 'set_cursor_position',
    'set_cursor_visible', 'set_decorations', 'set_effects', 'set_enabled', 'set_focus', 'set_focusable',
    'set_fullscreen', 'set_fullscreen_on_monitor', 'set_icon', 'set_ignore_cursor_events', 'set_max_size',
    'set_maximizable', 'set_min_size', 'set_minimizable', 'set_overlay_icon', 'set_position', 'set_progress_bar',
    'set_resizable', 'set_shadow', 'set_simple_fullscreen', 'set_size', 'set_size_constraints', 'set_skip_taskbar',
    'set_theme', 'set_title', 'set_title_bar_style', 'set_visible_on_all_workspaces', 'show', 'start_dragging',
    'start_resize_dragging', 'theme', 'title', 'toggle_maximize', 'unmaximize', 'unminimize'];
  const moduleLevel = ['available_monitors', 'current_monitor', 'cursor_position', 'get_all_windows',
    'monitor_from_point', 'primary_monitor', 'create'];
  const takesValue = (command) => command.startsWith('set_') || command === 'request_user_attention' ||
    command === 'start_resize_dragging';
  const windowCall = (command, args) => invoke('plugin:window|' + command, args);
  const toMonitor = (monitor) => (monitor ? {
    name: monitor.name,
    scaleFactor: monitor.scaleFactor,
    position: new PhysicalPosition(monitor.position),
    size: new PhysicalSize(monitor.size),
    workArea: monitor.workArea ? {
      position: new PhysicalPosition(monitor.workArea.position),
      size: new PhysicalSize(monitor.workArea.size),
    } : undefined,
  } : null);
  const resultOf = {
    inner_position: (value) => new PhysicalPosition(value),
    outer_position: (value) => new PhysicalPosition(value),
    inner_size: (value) => new PhysicalSize(value),
    outer_size: (value) => new PhysicalSize(value),
  };

  class CloseRequestedEvent {
    #prevented = false;
    constructor(event) {
      this.event = event.event;
      this.id = event.id;
    }
    preventDefault() {
      this.#prevented = true;
    }
    isPreventDefault() {
      return this.#prevented;
    }
  }

  const targetedEvents = (kind) => ({
    async listen(event, handler) {
      return listen(event, handler, { target: { kind: kind, label: this.label } });
    },
    async once(event, handler) {
      return once(event, handler, { target: { kind: kind, label: this.label } });
    },
    async emit(event, payload) {
      return emit(event, payload);
    },
    async emitTo(target, event, payload) {
      return emitTo(target, event, payload);
    },
  });

  class Window {
    constructor(label, options) {
      this.label = label;
      this.listeners = Object.create(null);
      const opts = options || {};
      if (!opts.skip) {
        windowCall('create', { options: Object.assign({}, opts, { label: label }) })
          .then(() => this.emit('brevix://created'))
          .catch((failure) => this.emit('brevix://error', failure));
      }
    }
    static async getByLabel(label) {
      return (await getAllWindows()).find((window) => window.label === label) || null;
    }
    static getCurrent() {
      return getCurrentWindow();
    }
    static async getAll() {
      return getAllWindows();
    }
    static async getFocusedWindow() {
      for (const window of await getAllWindows()) {
        if (await window.isFocused()) {
          return window;
        }
      }
      return null;
    }
    async clearEffects() {
      return windowCall('set_effects', { label: this.label, value: null });
    }
    async onResized(handler) {
      return this.listen(BrevixEvent.WINDOW_RESIZED, (event) => {
        event.payload = new PhysicalSize(event.payload);
        handler(event);
      });
    }
    async onMoved(handler) {
      return this.listen(BrevixEvent.WINDOW_MOVED, (event) => {
        event.payload = new PhysicalPosition(event.payload);
        handler(event);
      });
    }
    async onCloseRequested(handler) {
      return this.listen(BrevixEvent.WINDOW_CLOSE_REQUESTED, async (event) => {
        const request = new CloseRequestedEvent(event);
        await handler(request);
        if (!request.isPreventDefault()) {
          await this.destroy();
        }
      });
    }
    async onDragDropEvent(handler) {
      const parts = await Promise.all([
        this.listen(BrevixEvent.DRAG_ENTER, (event) => handler(Object.assign(event, { payload: Object.assign({ type: 'enter' }, event.payload) }))),
        this.listen(BrevixEvent.DRAG_OVER, (event) => handler(Object.assign(event, { payload: Object.assign({ type: 'over' }, event.payload) }))),
        this.listen(BrevixEvent.DRAG_DROP, (event) => handler(Object.assign(event, { payload: Object.assign({ type: 'drop' }, event.payload) }))),
        this.listen(BrevixEvent.DRAG_LEAVE, (event) => handler(Object.assign(event, { payload: { type: 'leave' } }))),
      ]);
      return () => parts.forEach((unlisten) => unlisten());
    }
    async onFocusChanged(handler) {
      const focus = await this.listen(BrevixEvent.WINDOW_FOCUS, (event) => handler(Object.assign(event, { payload: true })));
      const blur = await this.listen(BrevixEvent.WINDOW_BLUR, (event) => handler(Object.assign(event, { payload: false })));
      return () => {
        focus();
        blur();
      };
    }
    async onScaleChanged(handler) {
      return this.listen(BrevixEvent.WINDOW_SCALE_FACTOR_CHANGED, handler);
    }
    async onThemeChanged(handler) {
      return this.listen(BrevixEvent.WINDOW_THEME_CHANGED, handler);
    }
  }
  Object.assign(Window.prototype, targetedEvents('Window'));
  windowCommands.filter((command) => !moduleLevel.includes(command)).forEach((command) => {
    const convert = resultOf[command] || ((value) => value);
    Window.prototype[camel(command)] = takesValue(command)
      ? async function (value) {
        return windowCall(command, { label: this.label, value: value });
      }
      : async function () {
        return windowCall(command, { label: this.label }).then(convert);
      };
  });

  function getCurrentWindow() {
    return new Window(bridge().metadata.currentWindow.label, { skip: true });
  }
  async function getAllWindows() {
    return windowCall('get_all_windows').then((labels) => labels.map((label) => new Window(label, { skip: true })));
  }
  const windowModule = module({
    CloseRequestedEvent: CloseRequestedEvent,
    LogicalPosition: LogicalPosition,
    LogicalSize: LogicalSize,
    PhysicalPosition: PhysicalPosition,
    PhysicalSize: PhysicalSize,
    Window: Window,
    availableMonitors: async () => windowCall('available_monitors').then((monitors) => monitors.map(toMonitor)),
    currentMonitor: async () => windowCall('current_monitor').then(toMonitor),
    cursorPosition: async () => windowCall('cursor_position').then((value) => new PhysicalPosition(value)),
    getAllWindows: getAllWindows,
    getCurrentWindow: getCurrentWindow,
    monitorFromPoint: async (x, y) => windowCall('monitor_from_point', { x: x, y: y }).then(toMonitor),
    primaryMonitor: async () => windowCall('primary_monitor').then(toMonitor),
  }, {
    Effect: {
      AppearanceBased: 'appearanceBased', Light: 'light', Dark: 'dark', MediumLight: 'mediumLight',
      UltraDark: 'ultraDark', Titlebar: 'titlebar', Selection: 'selection', Menu: 'menu', Popover: 'popover',
      Sidebar: 'sidebar', HeaderView: 'headerView', Sheet: 'sheet', WindowBackground: 'windowBackground',
      HudWindow: 'hudWindow', FullScreenUI: 'fullScreenUI', Tooltip: 'tooltip', ContentBackground: 'contentBackground',
      UnderWindowBackground: 'underWindowBackground', UnderPageBackground: 'underPageBackground', Mica: 'mica',
      Blur: 'blur', Acrylic: 'acrylic', Tabbed: 'tabbed', TabbedDark: 'tabbedDark', TabbedLight: 'tabbedLight',
    },
    EffectState: { FollowsWindowActiveState: 'followsWindowActiveState', Active: 'active', Inactive: 'inactive' },
    ProgressBarStatus: { None: 'none', Normal: 'normal', Indeterminate: 'indeterminate', Paused: 'paused', Error: 'error' },
    UserAttentionType: { Critical: 1, Informational: 2 },
  });

  /* webview */
  const webviewCall = (command, args) => invoke('plugin:webview|' + command, args);
  class Webview {
    constructor(window, label, options) {
      this.window = window;
      this.label = label;
      this.listeners = Object.create(null);
      const opts = options || {};
      if (!opts.skip) {
        webviewCall('create_webview', {
          windowLabel: window.label,
          options: Object.assign({}, opts, { label: label }),
        })
          .then(() => this.emit('brevix://created'))
          .catch((failure) => this.emit('brevix://error', failure));
      }
    }
    static async getByLabel(label) {
      return (await getAllWebviews()).find((webview) => webview.label === label) || null;
    }
    static getCurrent() {
      return getCurrentWebview();
    }
    static async getAll() {
      return getAllWebviews();
    }
    async position() {
      return webviewCall('webview_position', { label: this.label }).then((value) => new PhysicalPosition(value));
    }
    async size() {
      return webviewCall('webview_size', { label: this.label }).then((value) => new PhysicalSize(value));
    }
    async close() {
      return webviewCall('webview_close', { label: this.label });
    }
    async hide() {
      return webviewCall('webview_hide', { label: this.label });
    }
    async show() {
      return webviewCall('webview_show', { label: this.label });
    }
    async setSize(value) {
      return webviewCall('set_webview_size', { label: this.label, value: value instanceof Size ? value : new Size(value) });
    }
    async setPosition(value) {
      return webviewCall('set_webview_position', {
        label: this.label,
        value: value instanceof Position ? value : new Position(value),
      });
    }
    async setFocus() {
      return webviewCall('set_webview_focus', { label: this.label });
    }
    async setAutoResize(value) {
      return webviewCall('set_webview_auto_resize', { label: this.label, value: value });
    }
    async setZoom(value) {
      return webviewCall('set_webview_zoom', { label: this.label, value: value });
    }
    async setBackgroundColor(value) {
      return webviewCall('set_webview_background_color', { label: this.label, value: value });
    }
    async reparent(window) {
      return webviewCall('reparent', { label: this.label, window: typeof window === 'string' ? window : window.label });
    }
    async clearAllBrowsingData() {
      return webviewCall('clear_all_browsing_data');
    }
  }
  Object.assign(Webview.prototype, targetedEvents('Webview'));
  function getCurrentWebview() {
    return new Webview(getCurrentWindow(), bridge().metadata.currentWebview.label, { skip: true });
  }
  async function getAllWebviews() {
    return webviewCall('get_all_webviews').then((webviews) => webviews.map((webview) =>
      new Webview(new Window(webview.windowLabel, { skip: true }), webview.label, { skip: true })));
  }
  const webview = module({ Webview: Webview, getAllWebviews: getAllWebviews, getCurrentWebview: getCurrentWebview });

  /* webviewWindow: a window and its webview under one label. */
  class WebviewWindow extends Window {
    constructor(label, options) {
      const opts = options || {};
      super(label, { skip: true });
      if (!opts.skip) {
        webviewCall('create_webview_window', { options: Object.assign({}, opts, { label: label }) })
          .then(() => this.emit('brevix://created'))
          .catch((failure) => this.emit('brevix://error', failure));
      }
    }
    static async getByLabel(label) {
      return (await getAllWebviewWindows()).find((window) => window.label === label) || null;
    }
    static getCurrent() {
      return getCurrentWebviewWindow();
    }
    static async getAll() {
      return getAllWebviewWindows();
    }
    async setBackgroundColor(value) {
      await windowCall('set_background_color', { label: this.label, value: value });
      return webviewCall('set_webview_background_color', { label: this.label, value: value });
    }
  }
  Object.getOwnPropertyNames(Webview.prototype)
    .filter((name) => name !== 'constructor' && !(name in WebviewWindow.prototype))
    .forEach((name) => {
      WebviewWindow.prototype[name] = Webview.prototype[name];
    });
  Object.assign(WebviewWindow.prototype, targetedEvents('WebviewWindow'));
  function getCurrentWebviewWindow() {
    return new WebviewWindow(bridge().metadata.currentWebview.label, { skip: true });
  }
  async function getAllWebviewWindows() {
    return windowCall('get_all_windows').then((labels) => labels.map((label) => new WebviewWindow(label, { skip: true })));
  }
  const webviewWindow = module({
    WebviewWindow: WebviewWindow,
    getAllWebviewWindows: getAllWebviewWindows,
    getCurrentWebviewWindow: getCurrentWebviewWindow,
  });

  window['@k_global_object@'] = {
    app: app,
    core: core,
    dpi: dpi,
    event: eventModule,
    image: image,
    menu: menu,
    mocks: mocks,
    path: path,
    tray: tray,
    webview: webview,
    webviewWindow: webviewWindow,
    window: windowModule,
  };
})();
