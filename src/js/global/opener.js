/* opener: the link opener's page interface. */
(function () {
  if (!('@k_global_object@' in window)) {
    return;
  }
  const shell = window['@k_global_object@'];
  const invoke = shell.core.invoke;
  const opener = Object.freeze({
    openPath: async (path, openWith) => invoke('plugin:opener|open_path', { path: path, with: openWith }),
    openUrl: async (url, openWith) => invoke('plugin:opener|open_url', { url: url, with: openWith }),
    revealItemInDir: async (paths) =>
      invoke('plugin:opener|reveal_item_in_dir', { paths: typeof paths === 'string' ? [paths] : paths }),
  });
  Object.defineProperty(shell, 'opener', { value: opener });
})();
