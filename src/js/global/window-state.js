/* windowState: the window-state facility's page interface. */
(function () {
  if (!('@k_global_object@' in window)) {
    return;
  }
  const shell = window['@k_global_object@'];
  const invoke = shell.core.invoke;
  const StateFlags = Object.freeze({
    SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63,
  });
  const all = (flags) => (flags === undefined ? StateFlags.ALL : flags);
  const windowState = Object.freeze({
    StateFlags: StateFlags,
    filename: async () => invoke('plugin:window-state|filename'),
    restoreState: async (label, flags) => invoke('plugin:window-state|restore_state', { label: label, flags: all(flags) }),
    restoreStateCurrent: async (flags) => invoke('plugin:window-state|restore_state', {
      label: shell.window.getCurrentWindow().label,
      flags: all(flags),
    }),
    saveWindowState: async (flags) => invoke('plugin:window-state|save_window_state', { flags: all(flags) }),
  });
  Object.defineProperty(shell, 'windowState', { value: windowState });
})();
