#include "engine/bridge/ProcessTapValidatedHandoff.h"

#include "engine/bridge/ProcessTapBridgeError.h"
#include "platform/audio/AudioStatusError.h"

#include <map>

namespace tessaly::ProcessTapValidatedHandoff {

namespace {

// Validation of one attempt: each process object is read once.
class Attempt {
public:
    explicit Attempt(const Validate& validate) : validate_(validate) {}

    // Whether the object still exists; throws for any status but "gone".
    bool keeps(AudioObjectID object) {
        auto [entry, inserted] = statuses_.try_emplace(object, status::ok);
        if (inserted) entry->second = validate_(object);
        if (entry->second == status::ok) return true;
        if (entry->second == status::badObject) return false;
        throw AudioStatusError(entry->second);
    }

private:
    const Validate& validate_;
    std::map<AudioObjectID, AudioStatus> statuses_;
};

bool vanishedDuringTapCreation(const ProcessTapBridgeError& error) {
    return error.errorCase() == ProcessTapBridgeError::Case::processTapCreation && error.status() == status::badObject;
}

}  // namespace

std::shared_ptr<ProcessTapAudioBridge> perform(const std::vector<ApplicationTapConfiguration>& applications,
                                               const std::vector<AudioObjectID>& bypassedIDs, const Validate& validate,
                                               const Replace& replace) {
    for (bool mayRetry = true;; mayRetry = false) {
        Attempt attempt(validate);
        std::vector<ApplicationTapConfiguration> kept;
        for (const ApplicationTapConfiguration& application : applications) {
            std::vector<std::uint32_t> objects;
            for (std::uint32_t object : application.processObjectIDs) {
                if (attempt.keeps(object)) objects.push_back(object);
            }
            // One whose processes have all gone (or that has none yet) keeps a tap that names it:
            // the next process it starts is held at its gain from its first cycle.
            kept.push_back(application);
            kept.back().processObjectIDs = std::move(objects);
        }
        std::vector<AudioObjectID> bypassed;
        for (AudioObjectID object : bypassedIDs) {
            if (attempt.keeps(object)) bypassed.push_back(object);
        }
        try {
            return replace(kept, bypassed);
        } catch (const ProcessTapBridgeError& error) {
            if (!mayRetry || !vanishedDuringTapCreation(error)) throw;
        }
    }
}

}  // namespace tessaly::ProcessTapValidatedHandoff
