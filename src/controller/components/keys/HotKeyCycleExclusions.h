#pragma once

#include "controller/components/keys/HotKeyCycleChoice.h"

namespace tessaly {

class SettingsStore;

// The outputs the next- and previous-output hot keys skip, stored sorted under
// "excludedHotKeyOutputDeviceUIDs". `objectWillChange` before every assignment, equal values
// included; the change signal only when the set really changed. Main thread only.
class HotKeyCycleExclusions final : public HotKeyCycleChoice {
    Q_OBJECT

public:
    explicit HotKeyCycleExclusions(SettingsStore& settings, QObject* parent = nullptr)
        : HotKeyCycleChoice(parent), settings_(settings) {}

    const std::set<std::string>& excludedHotKeyOutputDeviceUIDs() const override { return excluded_; }
    void setOutputDeviceIncludedInHotKeyCycle(const std::string& uid, bool included) override;
    // The stored exclusions, taken without storing them again.
    void adopt(std::set<std::string> uids) { excluded_ = std::move(uids); }

Q_SIGNALS:
    void objectWillChange();

private:
    SettingsStore& settings_;
    std::set<std::string> excluded_;
};

}  // namespace tessaly
