#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

struct DeviceSettingsMemoryState;
class SettingsStore;
class ToneEqualizerStore;

// What the app holds of its independent outputs (outputs some application is routed to): their
// shown volumes by UID, their mutes by device key (stored under "independentOutputMuted"), their
// own equalisers by device key while the audio-settings memory is on, and which editors want a
// live spectrum of each. Reading and writing the devices themselves is the controller's.
//
// Published state: a getter and a `...Changed` signal per value, sent when it really changed;
// `objectWillChange` before every assignment, equal values included. Main thread only.
class IndependentOutputs final : public QObject {
    Q_OBJECT

public:
    explicit IndependentOutputs(SettingsStore& settings, QObject* parent = nullptr);
    ~IndependentOutputs() override;

    const std::map<std::string, float>& volumes() const { return volumes_; }
    const std::map<std::string, bool>& muted() const { return muted_; }
    std::optional<float> volume(const std::string& uid) const;
    // Looked up under the output's device key, so every profile of one device shares it.
    bool isMuted(const std::string& uid) const;

    void setVolume(const std::string& uid, float volume);
    // Forgets the shown volume of every UID `matches` accepts.
    void forgetVolumes(const std::function<bool(const std::string& uid)>& matches);
    // Publishes the mute under the output's device key and stores every mute.
    void setMuted(const std::string& uid, bool muted);
    // The stored mutes, taken without storing them again.
    void adoptMuted(std::map<std::string, bool> muted);

    // The output's own equaliser, if made.
    ToneEqualizerStore* equalizer(const std::string& deviceKey) const;
    ToneEqualizerStore& addEqualizer(const std::string& deviceKey, std::unique_ptr<ToneEqualizerStore> store);
    // The output's equaliser is made afresh on next use; the old one stays alive, disconnected
    // from `receiver`, since an open editor may still hold it.
    void retireEqualizer(const std::string& deviceKey, const QObject* receiver);
    // Each equaliser takes the tone the memory holds for its output; meanwhile restoringEqualizers()
    // is true, so their change reports are not written back.
    void restoreEqualizers(const DeviceSettingsMemoryState& state);
    bool restoringEqualizers() const { return restoringEqualizers_; }

Q_SIGNALS:
    void objectWillChange();
    void volumesChanged(const std::map<std::string, float>& value);
    void mutedChanged(const std::map<std::string, bool>& value);

private:
    SettingsStore& settings_;
    std::map<std::string, float> volumes_;
    std::map<std::string, bool> muted_;
    std::map<std::string, std::unique_ptr<ToneEqualizerStore>> equalizers_;
    std::vector<std::unique_ptr<ToneEqualizerStore>> retiredEqualizers_;
    bool restoringEqualizers_ = false;
};

}  // namespace tessaly
