#pragma once

#include "platform/desktop/workspace/ApplicationIcon.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// One application that plays sound: a row of the quick panel, an entry of the controller's
// application list, a source of per-application gains for the engine. Identified by `bundleID`.
// Only volume, mute and the presentation identifier change after the row was built.
class AudioApplication {
public:
    AudioApplication(std::string bundleID, std::string name, ApplicationIconPtr icon,
                     std::vector<std::uint32_t> processObjectIDs, std::vector<std::int32_t> pids, float volume,
                     bool isMuted, std::optional<std::string> presentationBundleID = std::nullopt);

    // The key of every per-application setting (saved volume, mute, pins, order, equaliser).
    const std::string& bundleID() const { return bundleID_; }
    const std::string& id() const { return bundleID_; }
    const std::string& name() const { return name_; }
    const ApplicationIconPtr& icon() const { return icon_; }
    // The audio system's process objects of this application (taps are made from these).
    const std::vector<std::uint32_t>& processObjectIDs() const { return processObjectIDs_; }
    const std::vector<std::int32_t>& pids() const { return pids_; }

    // Always within 0...1.
    float volume() const { return volume_; }
    bool isMuted() const { return isMuted_; }
    void setMuted(bool muted) { isMuted_ = muted; }

    // A second identifier the row is presented and recognised under (a web-audio process shown as
    // its browser); classifiers use it when set, `bundleID` otherwise.
    const std::optional<std::string>& presentationBundleID() const { return presentationBundleID_; }
    void setPresentationBundleID(std::optional<std::string> presentationBundleID) {
        presentationBundleID_ = std::move(presentationBundleID);
    }
    // `presentationBundleID` when set, `bundleID` otherwise.
    const std::string& classifyingBundleID() const {
        return presentationBundleID_ ? *presentationBundleID_ : bundleID_;
    }

    // A volume request: stores the request clamped to 0...1 and unmutes. Answers whether the row
    // changed: a non-finite request changes nothing, and so does a request within 0.0001 of the
    // current volume on a row that is not muted.
    bool adjustVolume(float requested);
    // The mute button: a muted row is unmuted, a silent one given full volume (a mute nobody would
    // hear), any other muted.
    void toggleMute();

    // The same row without process objects and process identifiers (an application that has gone).
    AudioApplication withoutProcesses() const;

    // Every field (the icon by identity): a row that differs in any of them is a changed row.
    friend bool operator==(const AudioApplication&, const AudioApplication&) = default;

private:
    std::string bundleID_;
    std::string name_;
    ApplicationIconPtr icon_;
    std::vector<std::uint32_t> processObjectIDs_;
    std::vector<std::int32_t> pids_;
    float volume_;
    bool isMuted_;
    std::optional<std::string> presentationBundleID_;
};

}  // namespace tessaly
