/* updater: check, download and install, over the updater facility. */
(function () {
  if (!('@k_global_object@' in window)) {
    return;
  }
  const shell = window['@k_global_object@'];
  const core = shell.core;
  const invoke = core.invoke;
  /* Headers may come in any form the browser's Headers class takes; the
     native side reads a list of [name, value] pairs. */
  const withHeaders = (options) => {
    const converted = Object.assign({}, options || {});
    if (converted.headers !== undefined) {
      converted.headers = Array.from(new Headers(converted.headers).entries());
    }
    return converted;
  };
  class Update extends core.Resource {
    #bytes = null;
    constructor(metadata) {
      super(metadata.rid);
      this.available = true;
      this.currentVersion = metadata.currentVersion;
      this.version = metadata.version;
      this.date = metadata.date;
      this.body = metadata.body;
      this.rawJson = metadata.rawJson;
    }
    async download(onEvent, options) {
      const channel = new core.Channel();
      if (onEvent) {
        channel.onmessage = onEvent;
      }
      const rid = await invoke('plugin:updater|download', Object.assign({ onEvent: channel, rid: this.rid }, withHeaders(options)));
      this.#bytes = new core.Resource(rid);
    }
    async install(options) {
      if (this.#bytes === null) {
        throw new Error('Update.install called before Update.download');
      }
      await invoke('plugin:updater|install', Object.assign({ updateRid: this.rid, bytesRid: this.#bytes.rid }, options || {}));
      this.#bytes = null;
    }
    async downloadAndInstall(onEvent, options) {
      const channel = new core.Channel();
      if (onEvent) {
        channel.onmessage = onEvent;
      }
      return invoke('plugin:updater|download_and_install', Object.assign({ onEvent: channel, rid: this.rid }, withHeaders(options)));
    }
    async close() {
      if (this.#bytes !== null) {
        await this.#bytes.close();
        this.#bytes = null;
      }
      await super.close();
    }
  }
  const updater = Object.freeze({
    Update: Update,
    check: async (options) => {
      const metadata = await invoke('plugin:updater|check', withHeaders(options));
      return metadata ? new Update(metadata) : null;
    },
  });
  Object.defineProperty(shell, 'updater', { value: updater });
})();
