#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"

namespace tessaly {

class ToneEqualizerStore;

// The equaliser stores as a view edits them: EqualizerStores serves them in the app, tests serve a
// fake. A store reports its own changes; what they mean for the engine follows in the controller.
// Main thread only.
class EqualizerStoreControls {
public:
    virtual ~EqualizerStoreControls() = default;

    // The global store, the same object for the controller's life.
    virtual ToneEqualizerStore& toneEqualizer() = 0;
    // The store an output's equaliser edits: its own while settings memory is on, else the global one.
    virtual ToneEqualizerStore& independentEqualizer(const AudioOutputDeviceInfo& device) = 0;
};

}  // namespace tessaly
