#pragma once

#include "model/backend/AudioDiagnostics.h"

namespace tessaly {

// The audio diagnostics as the Diagnostics tab shows and copies them: DiagnosticsReport serves
// them in the app, tests serve a fake. A change is announced with the controller's (its adapters
// pass it on once per turn). Main thread only.
class DiagnosticsControls {
public:
    virtual ~DiagnosticsControls() = default;

    virtual const AudioDiagnostics& diagnostics() const = 0;
    // Puts the diagnostics report on the clipboard; the controller says so in its maintenance
    // message.
    virtual void copyDiagnostics() = 0;
};

}  // namespace tessaly
