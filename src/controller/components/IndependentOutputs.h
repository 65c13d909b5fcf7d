#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace tessaly {

class SettingsStore;

// What the app holds of its independent outputs (outputs some application is routed to): their
// shown volumes by UID and their mutes by device key (stored under "independentOutputMuted"); their
// own equalisers are EqualizerStores'. Reading and writing the devices themselves is the controller's.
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

Q_SIGNALS:
    void objectWillChange();
    void volumesChanged(const std::map<std::string, float>& value);
    void mutedChanged(const std::map<std::string, bool>& value);

private:
    SettingsStore& settings_;
    std::map<std::string, float> volumes_;
    std::map<std::string, bool> muted_;
};

}  // namespace tessaly
