/* deepLink: the URL-scheme facility's page interface. */
(function () {
  if (!('@k_global_object@' in window)) {
    return;
  }
  const shell = window['@k_global_object@'];
  const invoke = shell.core.invoke;
  const deepLink = Object.freeze({
    getCurrent: async () => invoke('plugin:deep-link|get_current'),
    isRegistered: async (protocol) => invoke('plugin:deep-link|is_registered', { protocol: protocol }),
    onOpenUrl: async (handler) => shell.event.listen('deep-link://new-url', (event) => handler(event.payload)),
    register: async (protocol) => invoke('plugin:deep-link|register', { protocol: protocol }),
    unregister: async (protocol) => invoke('plugin:deep-link|unregister', { protocol: protocol }),
  });
  Object.defineProperty(shell, 'deepLink', { value: deepLink });
})();
