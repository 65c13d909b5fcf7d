// The extension's side of the app's loopback bridge. Pairing: a fresh connection to
// 127.0.0.1:49672, else 49673, sends the pairing request; the reply's token is kept and the
// bridge closes that connection. Reports: a new connection carries one report every second (the
// bridge wants one at least every 2 s, and the app confirms a command only once a report within
// 3 s shows it), and soon after a tab changes, each answered by the commands waiting for this
// session. A report left unanswered (the bridge closes or stays silent) means pairing again.
// Everything the browser gives (sockets, timers, the stored token, the tabs) comes in through `io`.

import {bridgePorts, isToken, pairingRequest, parseResponse, reportMessage, tokenFromPairingReply} from "./protocol.mjs";

export const reportInterval = 1000;
export const changeDelay = 100;
export const replyTimeout = 5000;
export const retryDelays = [1000, 2000, 4000, 8000, 10000];

// io: {
//   openSocket(url) -> a WebSocket-like object (send, close, onopen, onmessage, onclose, onerror),
//   setTimer(callback, ms) -> handle, clearTimer(handle),
//   loadPairing() -> Promise<{token, port} | null>, savePairing({token, port}) -> Promise,
//   snapshot() -> Promise<snapshot object>,
//   answered(response) -> Promise<boolean>: the commands were carried out, true when one changed a tab,

// }
export class BridgeClient {
  constructor(io, ports = bridgePorts) {
    this.io = io;
    this.ports = ports;
    this.pairing = null;
    this.socket = null;
    this.state = "idle"; // idle | pairing | connecting | waiting | reporting | stopped
    this.timer = null;
    this.failures = 0;
    this.dirty = false;
  }

  async start() {
    const stored = await this.io.loadPairing();
    if (stored && isToken(stored.token) && this.ports.includes(stored.port)) this.pairing = stored;
    this.next();
  }

  stop() {
    this.state = "stopped";
    this.clearTimer();
    this.dropSocket();
  }

  // A tab changed: report soon, or right after the report in work.
  changed() {
    if (this.state === "reporting") {
      this.dirty = true;
    } else if (this.state === "waiting") {
      this.schedule(changeDelay, () => this.report());
    }
  }

  next() {
    if (this.state === "stopped") return;
    if (this.pairing) this.connect();
    else this.pair(0);
  }

  pair(index) {
    if (this.state === "stopped") return;
    if (index >= this.ports.length) return this.retry();
    this.state = "pairing";
    const port = this.ports[index];
    let paired = false;
    const socket = this.open(port);
    socket.onopen = () => socket.send(pairingRequest());
    socket.onmessage = (event) => {
      const token = tokenFromPairingReply(String(event.data));
      if (!token) return;
      paired = true;
      this.pairing = {token, port};
      this.io.savePairing(this.pairing);
    };
    this.schedule(replyTimeout, () => {
      this.dropSocket();
      if (paired) this.connect();
      else this.pair(index + 1);
    });
    socket.onclose = () => {
      if (!this.owns(socket)) return;
      this.socket = null;
      this.clearTimer();
      if (paired) {
        this.connect();
      } else {
        this.pair(index + 1);
      }
    };
  }

  connect() {
    if (this.state === "stopped") return;
    this.state = "connecting";
    const socket = this.open(this.pairing.port);
    let opened = false;
    socket.onopen = () => {
      opened = true;
      this.report();
    };
    socket.onmessage = (event) => this.answered(socket, String(event.data));
    this.schedule(replyTimeout, () => {
      this.dropSocket();
      this.pairing = null;
      this.retry();
    });
    socket.onclose = () => {
      if (!this.owns(socket)) return;
      this.socket = null;
      this.clearTimer();
      if (!opened) {
        // Nothing listens there any more: look for the app on both ports again.
        this.pairing = null;
        this.retry();
      } else if (this.state === "reporting") {
        this.unanswered();
      } else {
        this.schedule(reportInterval, () => this.next());
        this.state = "idle";
      }
    };
  }

  async report() {
    if (!this.socket || this.state === "stopped" || this.state === "reporting") return;
    const socket = this.socket;
    this.clearTimer();
    this.state = "reporting";
    this.dirty = false;
    let snapshot;
    try {
      snapshot = await this.io.snapshot();
    } catch {
      snapshot = null;
    }
    if (!this.owns(socket) || this.state !== "reporting") return;
    if (!snapshot) {
      this.state = "waiting";
      this.schedule(reportInterval, () => this.report());
      return;
    }
    socket.send(reportMessage(this.pairing.token, snapshot));
    this.schedule(replyTimeout, () => {
      this.dropSocket();
      this.unanswered();
    });
  }

  async answered(socket, text) {
    if (!this.owns(socket) || this.state !== "reporting") return;
    const response = parseResponse(text);
    if (!response) {
      this.dropSocket();
      return this.unanswered();
    }
    this.clearTimer();
    this.failures = 0;
    this.state = "waiting";
    let changed = false;
    try {
      changed = await this.io.answered(response);
    } catch {
      // A command that cannot be applied is not the bridge's fault.
    }
    if (!this.owns(socket) || this.state !== "waiting") return;
    // The app waits for a report to show what its command did: send it soon.
    this.schedule(this.dirty || changed ? changeDelay : reportInterval, () => this.report());
  }

  // The bridge closed the connection without answering, or stayed silent: the token may be
  // stale (the app forgot its pairing) or the session still held; pair again after a pause.
  unanswered() {
    this.pairing = null;
    this.retry();
  }

  retry() {
    if (this.state === "stopped") return;
    this.state = "idle";
    const delay = retryDelays[Math.min(this.failures, retryDelays.length - 1)];
    this.failures += 1;
    this.schedule(delay, () => this.next());
  }

  open(port) {
    this.dropSocket();
    const socket = this.io.openSocket(`ws://127.0.0.1:${port}/`);
    this.socket = socket;
    socket.onerror = () => {};
    return socket;
  }

  owns(socket) {
    return this.socket === socket;
  }

  dropSocket() {
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    try {
      socket.close();
    } catch {
      // already closed
    }
  }

  schedule(ms, callback) {
    this.clearTimer();
    this.timer = this.io.setTimer(() => {
      this.timer = null;
      callback();
    }, ms);
  }

  clearTimer() {
    if (this.timer !== null) this.io.clearTimer(this.timer);
    this.timer = null;
  }
}
