#pragma once

#include "controller/outputs/OutputArrivalBehavior.h"
#include "controller/outputs/OutputDisconnectBehavior.h"

#include <QObject>

#include <optional>
#include <string>

namespace tessaly {

// The user's choices about outputs as the Devices tab shows and sets them: OutputPreferences
// serves them in the app, tests serve a fake. Each setter stores the value; what depends on it
// follows at once. Main thread only; `changed()` follows every change of a value read here.
class OutputPreferenceControls : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The volume of outputs met for the first time or reset; a non-finite value is ignored.
    virtual float defaultDeviceVolume() const = 0;
    virtual void setDefaultDeviceVolume(float value) = 0;
    // The output automatic switching goes back to; none: the first built-in output.
    virtual const std::optional<std::string>& preferredOutputDeviceUID() const = 0;
    virtual void setPreferredOutputDeviceUID(const std::optional<std::string>& uid) = 0;
    virtual OutputArrivalBehavior outputArrivalBehavior() const = 0;
    virtual void setOutputArrivalBehavior(OutputArrivalBehavior behavior) = 0;
    // What happens when the output in use goes away (a missing or unknown stored text is `wait`).
    virtual OutputDisconnectBehavior outputDisconnectBehavior() const = 0;
    virtual void setOutputDisconnectBehavior(OutputDisconnectBehavior behavior) = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace tessaly
