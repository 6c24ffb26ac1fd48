/* Event delivery in the page: the native side evaluates a dispatch script
   naming the listener ids of this page; each handler runs with the event
   object carrying its own listener id. */
(function () {
  const bridge = window['@k_bridge_object@'];
  const listenersName = '__internal_unstable_listeners_object_id__';

  function dispatch(eventData, ids) {
    const listeners = window[listenersName];
    const forEvent = listeners && listeners[eventData.event];
    if (!forEvent) {
      return;
    }
    for (const id of ids) {
      const entry = forEvent[id];
      if (entry) {
        eventData.id = id;
        bridge.runCallback(entry.handlerId, eventData);
      }
    }
  }

  function unregisterListener(event, eventId) {
    const listeners = window[listenersName];
    const forEvent = listeners && listeners[event];
    if (forEvent && forEvent[eventId]) {
      bridge.unregisterCallback(forEvent[eventId].handlerId);
    }
  }

  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', { value: dispatch });
  Object.defineProperty(window, '@k_event_internals_object@', {
    value: Object.freeze({ unregisterListener: unregisterListener }),
  });
})();
