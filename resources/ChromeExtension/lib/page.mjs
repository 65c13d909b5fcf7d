// The functions the extension runs inside a tab's document (in the extension's own isolated
// world, which lives as long as the document). The browser sends each one over as source text, so
// each stands alone and reaches nothing outside itself.

// The top document's identity and the volume the extension holds for it. With a document id and a
// volume, sets that volume when the tab still shows that document. Applies a held volume to the
// document's media elements, now and whenever one starts playing; a page the extension never
// changed is left alone.
export function probeDocument(documentID, volume) {
  const state = (globalThis.__brivaneTab ??= {
    documentID: crypto.randomUUID().toUpperCase(),
    volume: 1,
    held: false,
    watching: false,
  });
  if (typeof volume === "number" && documentID === state.documentID) {
    state.volume = volume;
    state.held = true;
  }
  const media = Array.from(document.querySelectorAll("audio, video"));
  if (state.held) {
    if (!state.watching) {
      state.watching = true;
      document.addEventListener("play", (event) => {
        const element = event.target;
        if (element && typeof element.volume === "number") element.volume = globalThis.__brivaneTab.volume;
      }, true);
    }
    for (const element of media) {
      if (element.volume !== state.volume) element.volume = state.volume;
    }
  }
  const playing = media.some((element) => !element.paused && !element.ended);
  return {documentID: state.documentID, volume: state.volume, held: state.held, playing};
}

// Every inner frame of a tab whose volume is held: the same volume on its media elements, now and when
// one starts playing.
export function holdFrameVolume(volume) {
  if (window === window.top) return; // the top document keeps its own, with its identity
  const state = (globalThis.__brivaneFrame ??= {volume: 1, watching: false});
  state.volume = volume;
  if (!state.watching) {
    state.watching = true;
    document.addEventListener("play", (event) => {
      const element = event.target;
      if (element && typeof element.volume === "number") element.volume = globalThis.__brivaneFrame.volume;
    }, true);
  }
  for (const element of document.querySelectorAll("audio, video")) {
    if (element.volume !== volume) element.volume = volume;
  }
}
