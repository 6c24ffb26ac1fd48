/* The page's Notification interface, routed to the notification facility.
   On Windows the permission is granted without asking anyone. */
(function () {
  const invoke = (command, args) => window['@k_bridge_object@'].invoke('plugin:notification|' + command, args);
  let permission = 'default';

  function Notification(title, options) {
    options = options || {};
    options.title = title;
    Object.freeze(options);
    invoke('notify', { options: options });
  }

  Notification.requestPermission = async function () {
    const answer = await invoke('request_permission');
    permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
    return answer;
  };

  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    get: () => permission,
    set: () => {
      throw new Error('Readonly property');
    },
  });

  window.Notification = Notification;

  /* Pages may read the property before this settles, as they could before a
     prompt was answered; they see "default" until then. */
  Promise.resolve().then(() => {
    permission = 'granted';
  });
})();
