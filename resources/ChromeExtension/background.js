// The extension's service worker: it reports this browser's audible tabs to the app's loopback
// bridge and applies the volume and mute commands the app answers with. The decisions live in
// lib/, free of browser calls; this file only asks the browser and carries out.

import {BridgeClient} from "./lib/connection.mjs";
import {probeDocument, holdFrameVolume} from "./lib/page.mjs";
import {CommandLedger, browserKind, buildSnapshot, commandAction, isRevision, shouldReload} from "./lib/protocol.mjs";

const ledger = new CommandLedger();
// Tab id -> {documentID, volume, held}: what the last look into each listed tab found.
const documents = new Map();
// Tab id -> a document id for tabs the extension cannot look into (the browser's own pages).
const opaqueDocuments = new Map();

const ownRevision = fetch(chrome.runtime.getURL("update.json"))
  .then((response) => response.json())
  .then((update) => (isRevision(update.revision) ? update.revision : undefined))
  .catch(() => undefined);

const browser = browserKind({
  brands: navigator.userAgentData?.brands ?? [],
  userAgent: navigator.userAgent,
  isBrave: typeof navigator.brave !== "undefined",
});

// One session per browser run: the session storage area empties when the browser ends.
async function session() {
  const stored = await chrome.storage.session.get("session");
  if (typeof stored.session === "string") return stored.session;
  const created = crypto.randomUUID().toUpperCase();
  await chrome.storage.session.set({session: created});
  return created;
}

async function look(tabId, documentID, volume) {
  try {
    const [result] = await chrome.scripting.executeScript({
      target: {tabId, frameIds: [0]},
      func: probeDocument,
      args: [documentID ?? null, volume ?? null],
    });
    const found = result?.result;
    if (!found || typeof found.documentID !== "string") return null;
    if (found.held) {
      chrome.scripting.executeScript({target: {tabId, allFrames: true}, func: holdFrameVolume, args: [found.volume]})
        .catch(() => {});
    }
    return found;
  } catch {
    return null;
  }
}

async function siteMuted(url) {
  if (!chrome.contentSettings?.sound || !/^https?:/.test(url ?? "")) return undefined;
  try {
    const {setting} = await chrome.contentSettings.sound.get({primaryUrl: url});
    return setting === "block";
  } catch {
    return undefined;
  }
}

async function collectTabs() {
  const all = await chrome.tabs.query({});
  const open = new Set(all.map((tab) => tab.id));
  for (const id of [...documents.keys()]) if (!open.has(id)) documents.delete(id);
  for (const id of [...opaqueDocuments.keys()]) if (!open.has(id)) opaqueDocuments.delete(id);

  // Audible covers a muted tab that plays; a held volume keeps a tab quietened to silence listed.
  const listed = all.filter((tab) => tab.id >= 0 && (tab.audible || documents.get(tab.id)?.held));
  return Promise.all(listed.map(async (tab) => {
    let found = await look(tab.id);
    if (found) {
      documents.set(tab.id, found);
    } else {
      documents.delete(tab.id);
      if (!opaqueDocuments.has(tab.id)) opaqueDocuments.set(tab.id, crypto.randomUUID().toUpperCase());
      found = {documentID: opaqueDocuments.get(tab.id), volume: 1, playing: false};
    }
    return {
      id: tab.id,
      documentID: found.documentID,
      title: tab.title ?? "",
      volume: found.volume,
      tabMuted: Boolean(tab.mutedInfo?.muted),
      siteMuted: await siteMuted(tab.url),
      playing: Boolean(tab.audible) || found.playing,
    };
  })).then((tabs) => tabs.filter((tab) => tab.playing || tab.volume !== 1));
}

async function snapshot() {
  const [id, revision, tabs] = await Promise.all([session(), ownRevision, collectTabs()]);
  return buildSnapshot({session: id, now: Date.now(), browser, revision, tabs});
}

// Carries out the commands of the bridge's answer; true when one of them reached its tab.
async function answered(response) {
  let changed = false;
  for (const command of ledger.take(response.commands)) {
    const action = commandAction(command, (tabId) => documents.get(tabId)?.documentID ?? opaqueDocuments.get(tabId));
    if (!action) continue;
    changed = true;
    if (typeof action.muted === "boolean") await chrome.tabs.update(action.tabID, {muted: action.muted}).catch(() => {});
    if (typeof action.volume === "number") {
      const found = await look(action.tabID, action.documentID, action.volume);
      if (found) documents.set(action.tabID, found);
    }
  }
  const revision = await ownRevision;
  const {reloadedFor} = await chrome.storage.session.get("reloadedFor");
  if (shouldReload(revision, response.extensionRevision, reloadedFor)) {
    await chrome.storage.session.set({reloadedFor: response.extensionRevision});
    chrome.runtime.reload();
  }
  return changed;
}

const client = new BridgeClient({
  openSocket: (url) => new WebSocket(url),
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle),
  loadPairing: async () => (await chrome.storage.local.get("pairing")).pairing ?? null,
  savePairing: (pairing) => chrome.storage.local.set({pairing}),
  snapshot,
  answered,
});

chrome.tabs.onUpdated.addListener((tabId, change) => {
  if (change.status === "loading") opaqueDocuments.delete(tabId);
  if ("audible" in change || "mutedInfo" in change || "title" in change || "status" in change) client.changed();
});
chrome.tabs.onRemoved.addListener(() => client.changed());
// The browser stops an idle service worker after 30 s; an extension call now and then keeps this
// one, and its search for the app, alive while the app is not running.
setInterval(() => chrome.runtime.getPlatformInfo(() => {}), 20000);
client.start();
