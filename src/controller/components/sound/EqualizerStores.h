#pragma once

#include "controller/components/sound/EqualizerStoreControls.h"
#include "model/tone/ToneEqualizerStore.h"

#include <QObject>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {

class DeviceMemoryReadings;
class OutputStateReadings;
class SettingsStore;

// The app's equalisers: the global one (stored under "toneEqualizerConfiguration") and, while the
// audio-settings memory is on, each independent output's own, made on first use from what the
// memory holds for it and written back there as it changes. With the memory off an output's own
// equaliser, made while it was on, passes its changes to the global one.
// Main thread only.
class EqualizerStores final : public QObject, public EqualizerStoreControls {
    Q_OBJECT

public:
    EqualizerStores(SettingsStore& settings, const DeviceMemoryReadings& memory, const OutputStateReadings& outputs,
                    QObject* parent = nullptr);
    ~EqualizerStores() override;

    ToneEqualizerStore& toneEqualizer() override { return global_; }
    const ToneEqualizerStore& toneEqualizer() const { return global_; }
    ToneEqualizerStore& independentEqualizer(const AudioOutputDeviceInfo& device) override;

    // The output's own equaliser is made afresh on next use; the old one stays alive and silent,
    // since an open editor may still hold it.
    void retireEqualizer(const std::string& uid);
    // Each output's own equaliser takes the tone the memory holds for it, without writing it back.
    void restoreFromMemory();

Q_SIGNALS:
    // An independent output's equaliser changed and its change is stored.
    void independentEqualizerChanged();

private:
    void storeIndependentChange(const std::string& deviceKey, const ToneEqualizerStore& store);

    SettingsStore& settings_;
    const DeviceMemoryReadings& memory_;
    const OutputStateReadings& outputs_;
    ToneEqualizerStore global_;
    std::map<std::string, std::unique_ptr<ToneEqualizerStore>> own_;
    std::vector<std::unique_ptr<ToneEqualizerStore>> retired_;
    bool restoring_ = false;
};

}  // namespace tessaly
