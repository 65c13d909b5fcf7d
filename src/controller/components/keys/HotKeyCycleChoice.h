#pragma once

#include <QObject>

#include <set>
#include <string>

namespace tessaly {

// Which outputs the hot-key cycle skips, as the Devices tab shows and sets them:
// HotKeyCycleExclusions serves it in the app, tests serve a fake. Main thread only.
class HotKeyCycleChoice : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const std::set<std::string>& excludedHotKeyOutputDeviceUIDs() const = 0;
    // Stored at once; an output not listed may be excluded too (it is skipped once it appears).
    virtual void setOutputDeviceIncludedInHotKeyCycle(const std::string& uid, bool included) = 0;

Q_SIGNALS:
    void excludedHotKeyOutputDeviceUIDsChanged(const std::set<std::string>& value);
};

}  // namespace tessaly
