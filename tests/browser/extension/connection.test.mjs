import {test} from "node:test";
import assert from "node:assert/strict";

import {BridgeClient, replyTimeout, reportInterval} from "../../../resources/ChromeExtension/lib/connection.mjs";

const token = "T".repeat(43);
const newToken = "N".repeat(43);

// A bridge on some ports, sockets that open and close as the test says, and a manual clock.
class World {
  constructor({listening = [49672, 49673], stored = null} = {}) {
    this.listening = new Set(listening);
    this.stored = stored;
    this.sockets = [];
    this.timers = [];
    this.now = 0;
    this.reports = [];
    this.answers = [];
    this.client = new BridgeClient({
      openSocket: (url) => this.open(url),
      setTimer: (callback, ms) => {
        const timer = {at: this.now + ms, callback};
        this.timers.push(timer);
        return timer;
      },
      clearTimer: (timer) => { this.timers = this.timers.filter((t) => t !== timer); },
      loadPairing: async () => this.stored,
      savePairing: async (pairing) => { this.stored = pairing; },
      snapshot: async () => ({session: "S", tabs: []}),
      answered: async (response) => {
        this.answers.push(response);
        return response.commands.length > 0;
      },
    });
  }

  open(url) {
    const socket = {url, sent: [], closed: false, port: Number(new URL(url).port)};
    socket.send = (text) => socket.sent.push(text);
    socket.close = () => { socket.closed = true; };
    this.sockets.push(socket);
    queueMicrotask(() => {
      if (this.listening.has(socket.port)) socket.onopen?.();
      else this.closeFromBridge(socket);
    });
    return socket;
  }

  closeFromBridge(socket) {
    socket.closed = true;
    socket.onclose?.({});
  }

  reply(socket, body) {
    socket.onmessage?.({data: JSON.stringify(body)});
  }

  get last() {
    return this.sockets.at(-1);
  }

  async settle() {
    for (let i = 0; i < 20; ++i) await new Promise((resolve) => setImmediate(resolve));
  }

  async advance(ms) {
    const until = this.now + ms;
    for (;;) {
      const due = this.timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.timers = this.timers.filter((t) => t !== due);
      this.now = due.at;
      due.callback();
      await this.settle();
    }
    this.now = until;
  }
}

function sentJSON(socket) {
  return socket.sent.map((text) => JSON.parse(text));
}

test("pairs on a fresh connection to the first port that answers, then reports on a new one", async () => {
  const world = new World({listening: [49673]});
  await world.client.start();
  await world.settle();
  assert.deepEqual(world.sockets.map((s) => s.url), ["ws://127.0.0.1:49672/", "ws://127.0.0.1:49673/"]);
  const pairing = world.last;
  assert.deepEqual(sentJSON(pairing), [{type: "pair"}]);
  world.reply(pairing, {pairingCode: `qz1.dev.${token}`});
  world.closeFromBridge(pairing);
  await world.settle();
  assert.deepEqual(world.stored, {token, port: 49673});

  const reporting = world.last;
  assert.notEqual(reporting, pairing);
  assert.equal(reporting.url, "ws://127.0.0.1:49673/");
  assert.deepEqual(sentJSON(reporting), [{token, snapshot: {session: "S", tabs: []}}]);
  world.reply(reporting, {commands: []});
  await world.settle();
  assert.equal(world.answers.length, 1);

  await world.advance(reportInterval - 1);
  assert.equal(reporting.sent.length, 1);
  await world.advance(1);
  assert.equal(reporting.sent.length, 2, "the next report a second after the answer, on the same connection");
});

test("a kept token reports at once; a tab change reports soon, after the report in work", async () => {
  const world = new World({stored: {token, port: 49672}});
  await world.client.start();
  await world.settle();
  const reporting = world.last;
  assert.equal(world.sockets.length, 1);
  assert.equal(sentJSON(reporting)[0].token, token);

  world.client.changed();  // while the first report waits for its answer
  world.reply(reporting, {commands: []});
  await world.settle();
  await world.advance(150);
  assert.equal(reporting.sent.length, 2, "the change went out right after the answer");

  world.reply(reporting, {commands: []});
  await world.settle();
  world.client.changed();
  await world.advance(150);
  assert.equal(reporting.sent.length, 3);

  // A command carried out is shown to the app by a report soon after, for it to confirm.
  world.reply(reporting, {commands: [{id: "C"}]});
  await world.settle();
  await world.advance(150);
  assert.equal(reporting.sent.length, 4);
});

test("an unanswered report means pairing again, which hands out the current token", async () => {
  for (const silence of [false, true]) {
    const world = new World({stored: {token, port: 49672}});
    await world.client.start();
    await world.settle();
    const refused = world.last;
    if (silence) await world.advance(replyTimeout);
    else world.closeFromBridge(refused);
    await world.settle();
    assert.equal(world.sockets.length, 1, "not at once");
    await world.advance(1000);
    const pairing = world.last;
    assert.deepEqual(sentJSON(pairing), [{type: "pair"}], silence ? "silent bridge" : "closed unanswered");
    world.reply(pairing, {pairingCode: `qz1.dev.${newToken}`});
    world.closeFromBridge(pairing);
    await world.settle();
    assert.equal(sentJSON(world.last)[0].token, newToken);
    assert.deepEqual(world.stored, {token: newToken, port: 49672});
  }
});

test("without a bridge it tries again, waiting longer each time up to 10 s", async () => {
  const world = new World({listening: []});
  await world.client.start();
  await world.settle();
  assert.equal(world.sockets.length, 2);
  const attempts = [];
  for (let second = 1; second <= 40; ++second) {
    await world.advance(1000);
    attempts.push(world.sockets.length);
  }
  const starts = attempts.map((count, i) => (count > (i > 0 ? attempts[i - 1] : 2) ? i + 1 : null)).filter(Boolean);
  assert.deepEqual(starts.slice(0, 5), [1, 3, 7, 15, 25]);
  world.listening.add(49672);
  const before = world.sockets.length;
  await world.advance(10000);
  const pairing = world.sockets.slice(before).find((socket) => socket.port === 49672);
  assert.deepEqual(sentJSON(pairing), [{type: "pair"}]);
});

test("a report connection the bridge ends between reports is opened again without pairing", async () => {
  const world = new World({stored: {token, port: 49672}});
  await world.client.start();
  await world.settle();
  const first = world.last;
  world.reply(first, {commands: []});
  await world.settle();
  world.closeFromBridge(first);
  await world.advance(reportInterval);
  assert.notEqual(world.last, first);
  assert.equal(sentJSON(world.last)[0].token, token);
});
