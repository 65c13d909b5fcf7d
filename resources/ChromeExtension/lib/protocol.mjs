// What the extension and the app's loopback bridge say to each other, and the decisions taken on
// it: no browser call in here, so that node can test it.

export const bridgePorts = [49672, 49673];
export const maximumTabs = 256;
export const maximumTitleCharacters = 512;

const tokenPattern = /^[A-Za-z0-9_-]{43}$/;
const codePattern = /^qz1\.(dev|release)\.([A-Za-z0-9_-]{43})$/;
const revisionPattern = /^[0-9a-f]{64}$/;

export function pairingRequest() {
  return JSON.stringify({type: "pair"});
}

// The token of a pairing reply, or null.
export function tokenFromPairingReply(text) {
  const reply = parseObject(text);
  if (!reply || typeof reply.pairingCode !== "string") return null;
  const match = codePattern.exec(reply.pairingCode);
  return match ? match[2] : null;
}

export function isToken(text) {
  return typeof text === "string" && tokenPattern.test(text);
}

export function isRevision(text) {
  return typeof text === "string" && revisionPattern.test(text);
}

// "edge", "brave" or "chrome", from what the browser tells about itself.
export function browserKind({brands = [], userAgent = "", isBrave = false} = {}) {
  const names = brands.map((brand) => String(brand.brand ?? ""));
  if (isBrave || names.includes("Brave")) return "brave";
  if (names.includes("Microsoft Edge") || /\bEdg\//.test(userAgent)) return "edge";
  return "chrome";
}

// At most 512 user-perceived characters.
export function shortenTitle(title) {
  const text = typeof title === "string" ? title : "";
  if (text.length <= maximumTitleCharacters) return text;
  let kept = "";
  let count = 0;
  for (const {segment} of new Intl.Segmenter(undefined, {granularity: "grapheme"}).segment(text)) {
    if (++count > maximumTitleCharacters) break;
    kept += segment;
  }
  return kept;
}

export function unitVolume(value) {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= 1;
}

// One report: the session's audible tabs, sorted by id, at most 256 of them. `tabs` holds
// {id, documentID, title, volume, tabMuted, siteMuted, playing}; siteMuted is left out where the
// browser does not tell it.
export function buildSnapshot({session, now, browser, revision, tabs}) {
  const listed = [...tabs].sort((a, b) => a.id - b.id).slice(0, maximumTabs).map((tab) => {
    const entry = {
      id: tab.id,
      documentID: tab.documentID,
      title: shortenTitle(tab.title),
      volume: unitVolume(tab.volume) ? tab.volume : 1,
      muted: Boolean(tab.tabMuted || tab.siteMuted),
      playing: Boolean(tab.playing),
      browserMuted: Boolean(tab.tabMuted),
      nativeMuteSupported: true,
    };
    if (typeof tab.siteMuted === "boolean") entry.siteMuted = tab.siteMuted;
    return entry;
  });
  const snapshot = {session, updatedAt: now / 1000, tabs: listed, browser};
  if (isRevision(revision)) snapshot.extensionRevision = revision;
  return snapshot;
}

export function reportMessage(token, snapshot) {
  return JSON.stringify({token, snapshot});
}

// The bridge's answer to a report: {commands, extensionRevision}, or null.
export function parseResponse(text) {
  const response = parseObject(text);
  if (!response || !Array.isArray(response.commands)) return null;
  const commands = response.commands.filter((command) => command !== null && typeof command === "object");
  const result = {commands};
  if (isRevision(response.extensionRevision)) result.extensionRevision = response.extensionRevision;
  return result;
}

// What a command asks of its tab, or null when it does not reach the document the tab shows now:
// {tabID, documentID, volume?, muted?}. An unmute that keeps the page's state only lifts the tab's
// mute and leaves the page's volume alone.
export function commandAction(command, documentOfTab) {
  if (!Number.isInteger(command.tabID) || typeof command.documentID !== "string") return null;
  if (documentOfTab(command.tabID) !== command.documentID) return null;
  const action = {tabID: command.tabID, documentID: command.documentID};
  if (typeof command.muted === "boolean") action.muted = command.muted;
  if (unitVolume(command.volume) && command.preservePageState !== true) action.volume = command.volume;
  return "muted" in action || "volume" in action ? action : null;
}

// The bridge hands out a command again on every report while it is young: each id is applied once.
export class CommandLedger {
  constructor(capacity = 512) {
    this.capacity = capacity;
    this.seen = new Set();
  }

  // The commands of `commands` not taken before, now taken.
  take(commands) {
    const fresh = [];
    for (const command of commands) {
      if (typeof command.id !== "string" || this.seen.has(command.id)) continue;
      this.seen.add(command.id);
      fresh.push(command);
    }
    while (this.seen.size > this.capacity) this.seen.delete(this.seen.values().next().value);
    return fresh;
  }
}

// The app has prepared newer files for this browser than the ones running: reload once for them.
export function shouldReload(ownRevision, offeredRevision, reloadedFor) {
  return isRevision(offeredRevision) && isRevision(ownRevision) && offeredRevision !== ownRevision &&
         offeredRevision !== reloadedFor;
}

function parseObject(text) {
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}
