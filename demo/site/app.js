// A small stand-in for the maker's front end: it uses the client's script
// interface the way the real application does.
'use strict';

const shell = window.__BREVIX__;
const $ = (id) => document.getElementById(id);
let chosen = null;

function showRoom() {
  $('room').textContent = new URLSearchParams(location.search).get('room') || 'none';
}

function row(kind, name, details, source) {
  const tr = document.createElement('tr');
  for (const text of [kind, name, details]) {
    const td = document.createElement('td');
    td.textContent = text;
    tr.appendChild(td);
  }
  const pick = document.createElement('td');
  const button = document.createElement('button');
  button.textContent = 'Use';
  button.addEventListener('click', () => {
    chosen = source;
    document.querySelectorAll('#sources tr.chosen').forEach((r) => r.classList.remove('chosen'));
    tr.classList.add('chosen');
  });
  pick.appendChild(button);
  tr.appendChild(pick);
  return tr;
}

async function listSources() {
  const body = document.querySelector('#sources tbody');
  body.replaceChildren();
  try {
    const sources = await shell.core.invoke('stream_sources');
    $('gstreamer').textContent = sources.gstreamer ? 'GStreamer found.' : 'GStreamer is not installed.';
    for (const m of sources.monitors) {
      body.appendChild(row('monitor', m.name, `${m.width}x${m.height}${m.primary ? ', primary' : ''}`,
                           { kind: 'monitor', handle: m.handle }));
    }
    for (const w of sources.windows) {
      body.appendChild(row('window', w.title, `${w.exe} (pid ${w.pid})${w.minimized ? ', minimized' : ''}`,
                           { kind: 'window', hwnd: w.hwnd }));
    }
    for (const a of sources.apps) {
      body.appendChild(row('app', a.exe, `pid ${a.pid}`, { kind: 'app', pid: a.pid }));
    }
    body.dataset.loaded = 'true';
  } catch (error) {
    $('gstreamer').textContent = 'Cannot list the capture sources: ' + error;
  }
}

// A call's answer and the status lines it sets off reach the page by
// different ways, in no fixed order: a streamer can end before the answer of
// the start or stop that concerns it arrives. Each status line that sets the
// stream's state counts here, and an answer shows only while no such line
// has come since its call was made, so an ended stream never reads
// "streaming" or "stopping".
let stateLines = 0;

function status(line) {
  const item = document.createElement('li');
  item.textContent = JSON.stringify(line);
  $('status').appendChild(item);
  $('status').scrollTop = $('status').scrollHeight;
  if (line.type === 'ended') {
    stateLines += 1;
    $('stream-state').textContent = `ended (${line.code})`;
  }
}

async function streamCommand(command, args, answered) {
  const linesBefore = stateLines;
  let text = answered;
  try {
    await shell.core.invoke(command, args);
  } catch (error) {
    text = String(error);
  }
  if (stateLines === linesBefore) $('stream-state').textContent = text;
}

async function start() {
  $('status').replaceChildren();
  const room = new URLSearchParams(location.search).get('room');
  await streamCommand('stream_start', { config: { source: chosen, room: room } }, 'streaming');
}

async function stop() {
  await streamCommand('stream_stop', undefined, 'stopping');
}

async function checkForUpdate() {
  $('update').textContent = 'checking…';
  try {
    const update = await shell.updater.check();
    if (!update) {
      $('update').textContent = 'up to date';
      return;
    }
    $('update').textContent = `version ${update.version} available, downloading…`;
    const progress = $('progress');
    progress.hidden = false;
    let total = 0;
    let received = 0;
    await update.download((event) => {
      if (event.event === 'Started') total = event.data.contentLength || 0;
      if (event.event === 'Progress') received += event.data.chunkLength;
      progress.max = total || received || 1;
      progress.value = received;
    });
    $('update').textContent = `version ${update.version} downloaded and verified; installing`;
    await update.install();
  } catch (error) {
    $('update').textContent = 'update failed: ' + error;
  }
}

async function notify() {
  const granted = await shell.notification.isPermissionGranted();
  shell.notification.sendNotification({ title: 'Brevix', body: 'This is a notification from the page.' });
  $('other').textContent = `notification shown (permission ${granted ? 'granted' : 'not granted'})`;
}

async function openHelp() {
  try {
    await shell.opener.openUrl('https://meet.brevix.example/help?from=client#top');
    $('other').textContent = 'help page opened in the browser';
  } catch (error) {
    $('other').textContent = 'cannot open the help page: ' + error;
  }
}

window.addEventListener('DOMContentLoaded', async () => {
  showRoom();
  $('refresh').addEventListener('click', listSources);
  $('start').addEventListener('click', start);
  $('stop').addEventListener('click', stop);
  $('check').addEventListener('click', checkForUpdate);
  $('notify').addEventListener('click', notify);
  $('help').addEventListener('click', openHelp);
  await shell.event.listen('stream-status', (event) => status(event.payload));
  await listSources();
  document.body.dataset.ready = 'true';
});
