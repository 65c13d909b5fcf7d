import {test, beforeEach} from "node:test";
import assert from "node:assert/strict";

import {webcrypto} from "node:crypto";

import {holdFrameVolume, probeDocument} from "../../../resources/ChromeExtension/lib/page.mjs";

// A document with media elements, as much of one as the injected functions touch.
function loadDocument(elements, {top = true} = {}) {
  const listeners = [];
  globalThis.document = {
    querySelectorAll: (selector) => {
      assert.equal(selector, "audio, video");
      return elements;
    },
    addEventListener: (type, listener, capture) => listeners.push({type, listener, capture}),
  };
  globalThis.window = {};
  globalThis.window.top = top ? globalThis.window : {};
  delete globalThis.__brivaneTab;
  delete globalThis.__brivaneFrame;
  return {
    play(element) {
      elements.push(element);
      for (const {type, listener} of listeners) if (type === "play") listener({target: element});
    },
    listeners,
  };
}

// Node 18 keeps the Web Crypto API out of the global scope.
globalThis.crypto ??= webcrypto;

const media = (volume, paused = false) => ({volume, paused, ended: false});

beforeEach(() => loadDocument([]));

test("a document keeps one identity and leaves a page it was never asked to change alone", () => {
  const elements = [media(0.6), media(1, true)];
  loadDocument(elements);
  const first = probeDocument(null, null);
  assert.match(first.documentID, /^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/);
  assert.deepEqual({...first, documentID: undefined}, {documentID: undefined, volume: 1, held: false, playing: true});
  assert.equal(elements[0].volume, 0.6, "the page's own volume stays");
  assert.equal(probeDocument(null, null).documentID, first.documentID);

  loadDocument([]);
  assert.notEqual(probeDocument(null, null).documentID, first.documentID, "a new document, a new identity");
});

test("a volume for this document goes to every media element, also ones that start later", () => {
  const elements = [media(1), media(0.8, true)];
  const page = loadDocument(elements);
  const {documentID} = probeDocument(null, null);

  assert.equal(probeDocument("7C9E6679-7425-40DE-944B-E07FC1F90AE7", 0.3).volume, 1, "another document's volume");
  assert.deepEqual(elements.map((e) => e.volume), [1, 0.8]);

  const held = probeDocument(documentID, 0.3);
  assert.deepEqual({volume: held.volume, held: held.held}, {volume: 0.3, held: true});
  assert.deepEqual(elements.map((e) => e.volume), [0.3, 0.3]);
  const late = media(1);
  page.play(late);
  assert.equal(late.volume, 0.3);

  elements[0].volume = 0.9;  // the page changed it back
  probeDocument(null, null);
  assert.equal(elements[0].volume, 0.3, "each look applies the held volume again");
  probeDocument(null, null);
  assert.equal(page.listeners.length, 1, "one listener, however often the tab is looked at");
});

test("inner frames take the held volume; the top document is left to its own state", () => {
  const inner = [media(1)];
  const frame = loadDocument(inner, {top: false});
  holdFrameVolume(0.25);
  holdFrameVolume(0.25);
  assert.equal(inner[0].volume, 0.25);
  const late = media(1);
  frame.play(late);
  assert.equal(late.volume, 0.25);
  assert.equal(frame.listeners.length, 1);

  const top = [media(1)];
  loadDocument(top);
  holdFrameVolume(0.25);
  assert.equal(top[0].volume, 1);
});
