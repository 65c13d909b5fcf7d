#pragma once

// Every bundle identifier, name stem, queue label and log subsystem the app uses, in one place.

namespace tessaly::identity {

// The app's own bundle identifiers: production, development, and the local one the app logs under.
inline constexpr const char* productionBundleID = "com.kovrin.corvexa";
inline constexpr const char* developmentBundleID = "com.kovrin.corvexa.dev";
inline constexpr const char* appBundleID = "local.tessaly.app";
inline constexpr const char* browserBundleID = "com.kovrin.corvexa.browser";
// The Safari extension and its handler: the app's own bundle identifier followed by this.
inline constexpr const char* browserExtensionSuffix = ".browser";
// The shared container of the app and the Safari extension handler: this, ".dev" for development
// builds, then ".browser".
inline constexpr const char* browserTabGroupStem = "QW7RZ2KX4P.com.kovrin.corvexa";

// The Chromium-family extension's identifier: the browsers derive it from the public key in the
// shipped manifest (SHA-256 of the DER key, first 32 hex digits written with the letters a to p).
inline constexpr const char* chromiumExtensionID = "jofjohiaonkdnpgibnmmagjpfbepbeoi";

// Log subsystem of every component of the app.
inline constexpr const char* logSubsystem = "local.tessaly.app";

// Name stem of every private aggregate device the engine creates, and of the restart ones.
inline constexpr const char* aggregatePrefix = "local.tessaly.aggregate.";
inline constexpr const char* restartAggregatePrefix = "local.tessaly.aggregate.restart.";

// Virtual output drivers of the product (never routing targets, never listed as applications).
inline constexpr const char* outputDriverBundleID = "com.kovrin.corvexa.audiodriverkit.output";
inline constexpr const char* developmentOutputDriverBundleID = "com.kovrin.corvexa.dev.audiodriverkit.output";
inline constexpr const char* simulatorAudioBundleID = "com.kovrin.brivane.simulator-audio";

// Serial queues.
inline constexpr const char* hardwareNotificationsQueue = "local.tessaly.hardware-notifications";
inline constexpr const char* processTapQueue = "local.tessaly.process-tap";
inline constexpr const char* processTapLifecycleQueue = "local.tessaly.process-tap-lifecycle";
inline constexpr const char* processTapRetirementQueue = "local.tessaly.process-tap-retirement";
// Short reads of the audio layer away from the main thread (the first look at the default output).
inline constexpr const char* audioBackgroundQueue = "local.tessaly.audio-background";
// The route log's writing queue, also the queue of other small file writes.
inline constexpr const char* fileWritingQueue = "Brivane.OutputRouteDiagnostics";

// Programs.
inline constexpr const char* appName = "Tessaly";
inline constexpr const char* executableName = "tessaly";
// The media-key agent, in "Helpers/" beside the app's executable.
inline constexpr const char* mediaKeyAgentName = "TessalyMediaKeyAgent";

// What the user sees the product called: window titles, the tray's tool tip, the manufacturer of
// its own outputs (also a key of the translation tables, as a product name that stays itself).
inline constexpr const char* displayName = "Tessaly";
// The private output every bridge plays through; the output list leaves it out by this name.
inline constexpr const char* privateOutputName = "Tessaly Private Output";
// Taps a bridge creates: the one over every other application, and the stem of per-application ones.
inline constexpr const char* otherApplicationsTapName = "Tessaly Other Applications";
inline constexpr const char* applicationTapNamePrefix = "Tessaly ";
// The path of a release's archive on the download host: this, then "<version>-<build>.zip".
inline constexpr const char* releaseArchivePrefix = "/downloads/Tessaly-";
// The folders under the app's data folder that a browser's set-up guide prepares the extension in
// (Chrome and Brave, and Edge). An earlier release's folder, which the browser may have loaded,
// is kept in use where it exists.
inline constexpr const char* chromeExtensionFolder = "TessalyChromeExtension";
inline constexpr const char* edgeExtensionFolder = "TessalyEdgeExtension";
inline constexpr const char* earlierChromeExtensionFolder = "BrivaneChromeExtension";
inline constexpr const char* earlierEdgeExtensionFolder = "BrivaneEdgeExtension";
// Names no user sees, kept as earlier releases wrote them into files and records: the crash
// marker's folder under the app's data folder, and the error domains of the handoff's records.
inline constexpr const char* crashMarkerFolder = "BrivaneTelemetry";
inline constexpr const char* quitTransitionErrorDomain = "Brivane.QuitAudioTransition";
inline constexpr const char* restartAudioSafetyErrorDomain = "Brivane.RestartAudioSafety";
inline constexpr const char* restartMuteServiceErrorDomain = "Brivane.RestartMuteService";
inline constexpr const char* restartPlaybackDiagnosticsQueue = "Brivane.RestartPlaybackDiagnostics";
// The proposed file name of an exported configuration (a key of the translation tables).
inline constexpr const char* configurationExportFileName = "Tessaly-配置.json";

}  // namespace tessaly::identity
