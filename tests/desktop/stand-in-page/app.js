// The smallest page that exercises the program: the bridge, vault-changed, a list.
'use strict';
let bridge = null;
const ready = new Promise((resolve) => {
  new QWebChannel(qt.webChannelTransport, (channel) => {
    bridge = channel.objects.vault;
    bridge.vaultChanged.connect(() => { refresh(); });
    resolve();
  });
});

// callVault(action, payload) -> the parsed result; throws the core's error text.
async function callVault(action, payload) {
  await ready;
  const text = await new Promise((resolve) => {
    bridge.vault(action, JSON.stringify(payload === undefined ? null : payload), resolve);
  });
  const envelope = JSON.parse(text);
  if ('error' in envelope) throw envelope.error;
  return envelope.ok;
}

async function refresh() {
  const snapshot = await callVault('snapshot', null);
  const list = document.getElementById('entries');
  list.textContent = '';
  for (const e of snapshot.entries) {
    const li = document.createElement('li');
    li.textContent = e.title;
    list.appendChild(li);
  }
}

document.addEventListener('DOMContentLoaded', refresh);
