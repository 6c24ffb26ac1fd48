/* notification: the notification facility's page interface. */
(function () {
  if (!('@k_global_object@' in window)) {
    return;
  }
  const shell = window['@k_global_object@'];
  const invoke = shell.core.invoke;
  const call = (command, args) => invoke('plugin:notification|' + command, args);
  class Schedule {
    static at(date, repeating, allowWhileIdle) {
      return {
        at: { date: date, repeating: repeating === true, allowWhileIdle: allowWhileIdle === true },
        interval: undefined,
        every: undefined,
      };
    }
    static interval(interval, allowWhileIdle) {
      return {
        at: undefined,
        interval: { interval: interval, allowWhileIdle: allowWhileIdle === true },
        every: undefined,
      };
    }
    static every(kind, count, allowWhileIdle) {
      return {
        at: undefined,
        interval: undefined,
        every: { interval: kind, count: count, allowWhileIdle: allowWhileIdle === true },
      };
    }
  }
  const notification = Object.freeze({
    ScheduleEvery: Object.freeze({
      Year: 'year', Month: 'month', TwoWeeks: 'twoWeeks', Week: 'week', Day: 'day', Hour: 'hour',
      Minute: 'minute', Second: 'second',
    }),
    Importance: Object.freeze({ None: 0, Min: 1, Low: 2, Default: 3, High: 4 }),
    Visibility: Object.freeze({ Secret: -1, Private: 0, Public: 1 }),
    Schedule: Schedule,
    active: async () => call('get_active'),
    cancel: async (notifications) => call('cancel', { notifications: notifications }),
    cancelAll: async () => call('cancel'),
    channels: async () => call('list_channels'),
    createChannel: async (channel) => call('create_channel', Object.assign({}, channel)),
    isPermissionGranted: async () => {
      if (window.Notification.permission !== 'default') {
        return window.Notification.permission === 'granted';
      }
      return call('is_permission_granted');
    },
    onAction: async (handler) => shell.core.addPluginListener('notification', 'actionPerformed', handler),
    onNotificationReceived: async (handler) => shell.core.addPluginListener('notification', 'notification', handler),
    pending: async () => call('get_pending'),
    registerActionTypes: async (types) => call('register_action_types', { types: types }),
    removeActive: async (notifications) => call('remove_active', { notifications: notifications }),
    removeAllActive: async () => call('remove_active'),
    removeChannel: async (id) => call('delete_channel', { id: id }),
    requestPermission: async () => window.Notification.requestPermission(),
    sendNotification: (options) => {
      if (typeof options === 'string') {
        new window.Notification(options);
      } else {
        new window.Notification(options.title, options);
      }
    },
  });
  Object.defineProperty(shell, 'notification', { value: notification });
})();
