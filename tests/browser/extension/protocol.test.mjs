import {test} from "node:test";
import assert from "node:assert/strict";

import {
  CommandLedger, browserKind, buildSnapshot, commandAction, parseResponse, shouldReload, shortenTitle,
  tokenFromPairingReply,
} from "../../../resources/ChromeExtension/lib/protocol.mjs";

const token = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_x";
const revision = "a".repeat(64);
const session = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const documentD = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

test("the pairing reply's token is taken only from a well-formed code", () => {
  for (const [reply, expected] of [
    [JSON.stringify({pairingCode: `qz1.dev.${token}`}), token],
    [JSON.stringify({pairingCode: `qz1.release.${token}`}), token],
    [JSON.stringify({pairingCode: `qz1.beta.${token}`}), null],
    [JSON.stringify({pairingCode: `qz1.dev.${token}=`}), null],
    [JSON.stringify({pairingCode: `qz1.dev.${token.slice(1)}`}), null],
    [JSON.stringify({code: `qz1.dev.${token}`}), null],
    ["[1]", null],
    ["not json", null],
  ]) assert.equal(tokenFromPairingReply(reply), expected, reply);
});

test("the browser is told by its brands", () => {
  const brand = (name) => ({brand: name, version: "120"});
  assert.equal(browserKind({brands: [brand("Chromium"), brand("Google Chrome")]}), "chrome");
  assert.equal(browserKind({brands: [brand("Chromium")]}), "chrome");
  assert.equal(browserKind({brands: [brand("Chromium"), brand("Microsoft Edge")]}), "edge");
  assert.equal(browserKind({userAgent: "Mozilla/5.0 Chrome/120.0 Safari/537.36 Edg/120.0"}), "edge");
  assert.equal(browserKind({brands: [brand("Chromium"), brand("Brave")]}), "brave");
  assert.equal(browserKind({brands: [brand("Chromium")], isBrave: true}), "brave");
});

test("a snapshot lists the tabs by id with the bridge's fields, an empty one too", () => {
  const tab = (id, extra = {}) => ({id, documentID: documentD, title: `Tab ${id}`, volume: 1, tabMuted: false,
                                    playing: true, ...extra});
  const built = buildSnapshot({session, now: 1_700_000_000_500, browser: "chrome", revision, tabs: [
    tab(9, {tabMuted: true, siteMuted: false}),
    tab(3, {volume: 0.3, siteMuted: true, playing: false}),
    tab(5, {volume: Number.NaN}),
  ]});
  assert.deepEqual(built, {
    session, updatedAt: 1_700_000_000.5, browser: "chrome", extensionRevision: revision,
    tabs: [
      {id: 3, documentID: documentD, title: "Tab 3", volume: 0.3, muted: true, playing: false, browserMuted: false,
       siteMuted: true, nativeMuteSupported: true},
      {id: 5, documentID: documentD, title: "Tab 5", volume: 1, muted: false, playing: true, browserMuted: false,
       nativeMuteSupported: true},
      {id: 9, documentID: documentD, title: "Tab 9", volume: 1, muted: true, playing: true, browserMuted: true,
       siteMuted: false, nativeMuteSupported: true},
    ],
  });
  assert.deepEqual(buildSnapshot({session, now: 0, browser: "edge", revision: "unknown", tabs: []}),
                   {session, updatedAt: 0, browser: "edge", tabs: []});
  const many = Array.from({length: 300}, (_, id) => tab(id));
  assert.equal(buildSnapshot({session, now: 0, browser: "chrome", tabs: many}).tabs.length, 256);
});

test("titles keep at most 512 user-perceived characters", () => {
  const family = "\u{1F468}\u200D\u{1F469}\u200D\u{1F467}";
  assert.equal(shortenTitle(family.repeat(512)), family.repeat(512));
  assert.equal(shortenTitle(family.repeat(513)), family.repeat(512));
  assert.equal(shortenTitle("x".repeat(600)), "x".repeat(512));
  assert.equal(shortenTitle(undefined), "");
});

test("the bridge's answer gives its commands and a valid revision only", () => {
  const command = {id: "C", tabID: 3};
  assert.deepEqual(parseResponse(JSON.stringify({commands: [command, null, 4], extensionRevision: revision})),
                   {commands: [command], extensionRevision: revision});
  assert.deepEqual(parseResponse('{"commands":[],"extensionRevision":"R7"}'), {commands: []});
  for (const text of ['{"commands":{}}', "{}", "[]", "", "{"]) assert.equal(parseResponse(text), null, text);
});

test("a command reaches only the document its tab shows, each id once", () => {
  const documentOf = (tabID) => ({3: documentD, 4: "OTHER"})[tabID];
  const base = {id: "1", session, tabID: 3, documentID: documentD, createdAt: 0};
  const rows = [
    [{volume: 0.3}, {volume: 0.3}],
    [{muted: true}, {muted: true}],
    [{volume: 0.5, muted: false}, {volume: 0.5, muted: false}],
    [{muted: false, preservePageState: true, volume: 0.7}, {muted: false}],
    [{volume: 1.5}, null],
    [{}, null],
    [{volume: 0.3, tabID: 4}, null],
    [{volume: 0.3, tabID: 8}, null],
  ];
  for (const [change, expected] of rows) {
    const action = commandAction({...base, ...change}, documentOf);
    assert.deepEqual(action, expected && {tabID: 3, documentID: documentD, ...expected}, JSON.stringify(change));
  }

  const ledger = new CommandLedger(2);
  assert.deepEqual(ledger.take([{id: "a"}, {id: "b"}, {id: "a"}]).map((c) => c.id), ["a", "b"]);
  assert.deepEqual(ledger.take([{id: "a"}, {id: "c"}, {}]).map((c) => c.id), ["c"]);
  assert.deepEqual(ledger.take([{id: "a"}]).map((c) => c.id), ["a"], "the oldest ids are forgotten past capacity");
});

test("newer prepared files reload the extension once", () => {
  const other = "b".repeat(64);
  assert.equal(shouldReload(revision, other, undefined), true);
  assert.equal(shouldReload(revision, other, other), false);
  assert.equal(shouldReload(revision, revision, undefined), false);
  assert.equal(shouldReload(undefined, other, undefined), false);
  assert.equal(shouldReload(revision, undefined, undefined), false);
});
