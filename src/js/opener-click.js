/* New-window link clicks go to the default browser through the link opener;
   everything else stays with the page. */
(function () {
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    const anchor = event.composedPath().find((node) => node instanceof Node && node.nodeName.toUpperCase() === 'A');
    if (!anchor || !anchor.href) {
      return;
    }
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) {
      return;
    }
    let url;
    try {
      url = new URL(anchor.href);
    } catch (failure) {
      return;
    }
    if (['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) {
      event.preventDefault();
      window['@k_bridge_object@'].invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
    }
  });
})();
