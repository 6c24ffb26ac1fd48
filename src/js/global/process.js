/* process: restart and exit. */
(function () {
  if (!('@k_global_object@' in window)) {
    return;
  }
  const shell = window['@k_global_object@'];
  const invoke = shell.core.invoke;
  const process = Object.freeze({
    exit: async (code) => invoke('plugin:process|exit', { code: code === undefined ? 0 : code }),
    relaunch: async () => invoke('plugin:process|restart'),
  });
  Object.defineProperty(shell, 'process', { value: process });
})();
