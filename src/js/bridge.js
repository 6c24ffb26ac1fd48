/* The script bridge: the page's side of every call to the native program.
   The invoke key is filled in at start-up and lives only in this closure, so
   page code can neither read it from a global nor from a function's text. */
(function () {
  const invokeKey = @@INVOKE_KEY@@;
  const bridgeName = '@k_bridge_object@';

  Object.defineProperty(window, '@k_shell_marker@', { value: true });
  if (!window[bridgeName]) {
    window[bridgeName] = { plugins: {} };
  }
  const bridge = window[bridgeName];
  /* Path separators of this platform, read by the page's path module. */
  bridge.plugins = bridge.plugins || {};
  bridge.plugins.path = { sep: '\\', delimiter: ';' };
  const define = (name, value) =>
    Object.defineProperty(bridge, name, { value: value, writable: false, enumerable: false, configurable: false });

  const callbacks = new Map();
  let fallback = false;

  function randomId() {
    return window.crypto.getRandomValues(new Uint32Array(1))[0];
  }

  function transformCallback(callback, once) {
    const id = randomId();
    callbacks.set(id, (data) => {
      if (once) {
        callbacks.delete(id);
      }
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn('[Brevix] could not find callback id ' + id +
        '; the page was probably reloaded while a call was running');
    }
  }

  function convertFileSrc(filePath, protocol) {
    const path = encodeURIComponent(filePath);
    return 'http://' + (protocol === undefined ? 'asset' : protocol) + '.localhost/' + path;
  }

  /* Arrays, typed arrays and buffers travel as raw bytes; everything else as
     JSON, where maps and byte containers become plain objects and arrays, and
     objects may serialise themselves for the bridge. */
  function isRaw(payload) {
    return payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload);
  }

  function toJson(payload) {
    return JSON.stringify(payload, function (key, value) {
      const original = this[key];
      if (original instanceof Map) {
        return Object.fromEntries(original.entries());
      }
      if (original instanceof Uint8Array) {
        return Array.from(original);
      }
      if (original instanceof ArrayBuffer) {
        return Array.from(new Uint8Array(original));
      }
      if (original !== null && typeof original === 'object' && '@k_serialize_key@' in original) {
        return original['@k_serialize_key@']();
      }
      return value;
    });
  }

  function sendByMessage(message) {
    const options = Object.assign({}, message.options || {}, { customProtocolIpcBlocked: fallback });
    const text = toJson({
      cmd: message.cmd,
      callback: message.callback,
      error: message.error,
      options: options,
      payload: message.payload,
      ['@k_invoke_key_field@']: invokeKey,
    });
    window.ipc.postMessage(text);
  }

  function sendByProtocol(message) {
    const raw = isRaw(message.payload);
    const body = raw ? message.payload : toJson(message.payload);
    const headers = new Headers((message.options && message.options.headers) || {});
    headers.set('Content-Type', raw ? 'application/octet-stream' : 'application/json');
    headers.set('@k_callback_header@', String(message.callback));
    headers.set('@k_error_header@', String(message.error));
    headers.set('@k_invoke_key_header@', invokeKey);
    fetch(convertFileSrc(message.cmd, '@k_ipc_protocol_name@'), { method: 'POST', body: body, headers: headers })
      .then((response) => {
        const id = response.headers.get('@k_answer_kind_header@') === 'ok' ? message.callback : message.error;
        const type = (response.headers.get('Content-Type') || '').split(',')[0];
        const read = type === 'application/json' ? response.json()
          : type === 'text/plain' ? response.text() : response.arrayBuffer();
        return read.then((data) => runCallback(id, data));
      })
      .catch((failure) => {
        console.warn('[Brevix] the protocol path failed, falling back to the message channel:', failure);
        fallback = true;
        sendByMessage(message);
      });
  }

  function postMessage(message) {
    if (fallback) {
      sendByMessage(message);
    } else {
      sendByProtocol(message);
    }
  }

  function ipc(message) {
    postMessage(message);
  }

  const waiting = [];
  let waitTimer = null;
  function flushWaiting() {
    if (!bridge.ipc) {
      return false;
    }
    clearInterval(waitTimer);
    waitTimer = null;
    waiting.splice(0).forEach((message) => bridge.ipc(message));
    return true;
  }

  function invoke(cmd, payload, options) {
    if (payload === undefined) {
      payload = {};
    }
    return new Promise((resolve, reject) => {
      let errorId = 0;
      const callbackId = transformCallback((data) => {
        resolve(data);
        unregisterCallback(errorId);
      }, true);
      errorId = transformCallback((data) => {
        reject(data);
        unregisterCallback(callbackId);
      }, true);
      const message = { cmd: cmd, callback: callbackId, error: errorId, payload: payload, options: options };
      if (bridge.ipc) {
        bridge.ipc(message);
        return;
      }
      waiting.push(message);
      if (waitTimer === null && !flushWaiting()) {
        waitTimer = setInterval(flushWaiting, 50);
      }
    });
  }

  define('metadata', { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } });
  define('callbacks', callbacks);
  define('transformCallback', transformCallback);
  define('unregisterCallback', unregisterCallback);
  define('runCallback', runCallback);
  define('convertFileSrc', convertFileSrc);
  define('invoke', invoke);
  define('postMessage', postMessage);
  define('ipc', ipc);
})();
