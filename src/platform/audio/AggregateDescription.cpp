/*
 * Turns an untyped dictionary into an AggregateDescription, refusing the whole of it at the first
 * entry that breaks a rule. The keys are checked first, then the single values, then the two
 * lists, whose entries go through one shared reader. The main sub-device is matched last against
 * the list just read. A refusal can leave the result partly filled, so it is meaningful only after
 * status::ok.
 */
#include "platform/audio/AggregateDescription.h"

#include <algorithm>

namespace tessaly {
namespace {

bool onlyKeys(const AudioDictionary& object, std::initializer_list<std::string_view> allowed) {
    for (const auto& item : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) return false;
    }
    return true;
}

// Both settings are optional and are only checked here, not stored. A quality must be an integer
// from 0 to 127: 127 passes, while 128, -1 and 64.0 are refused.
bool validDrift(const AudioDictionary& entry) {
    if (auto it = entry.find(aggregateKey::drift); it != entry.end() && !it->is_boolean()) return false;
    if (auto it = entry.find(aggregateKey::driftQuality); it != entry.end()) {
        if (!it->is_number_integer()) return false;
        // An unsigned number is compared as unsigned, since reading a huge one as signed could
        // turn it negative.
        if (it->is_number_unsigned() ? it->get<std::uint64_t>() > 127 : it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 127) {
            return false;
        }
    }
    return true;
}

}  // namespace

AudioStatus parseAggregateDescription(const AudioDictionary& d, AggregateDescription& parsed) {
    using namespace aggregateKey;
    // Clears a reused result: absent optional keys keep these defaults, and the lists below are
    // appended to.
    parsed = AggregateDescription{};
    if (!d.is_object()) return status::illegalOperation;
    if (!onlyKeys(d, {name, uid, mainSubDevice, isPrivate, isStacked, tapAutoStart, subDevices, taps})) {
        return status::illegalOperation;
    }
    auto text = [&](const char* key, std::string& out, bool required) {
        auto it = d.find(key);
        if (it == d.end()) return !required;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        // The limit counts bytes, not characters: 255 pass, 256 do not.
        return out.size() <= AggregateDescription::maxTextBytes;
    };
    auto flag = [&](const char* key, bool& out) {
        auto it = d.find(key);
        if (it == d.end()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    if (!text(uid, parsed.uid, true) || parsed.uid.empty() || !text(name, parsed.name, false) ||
        !text(mainSubDevice, parsed.mainSubDeviceUID, true) || !flag(isPrivate, parsed.isPrivate) ||
        !flag(isStacked, parsed.isStacked) || !flag(tapAutoStart, parsed.tapAutoStart)) {
        return status::illegalOperation;
    }
    auto subs = d.find(subDevices);
    // The test for a missing key comes first because the end iterator must not be dereferenced.
    if (subs == d.end() || !subs->is_array() || subs->empty() || subs->size() > AggregateDescription::maxSubDevices) {
        return status::illegalOperation;
    }
    auto tapList = d.find(taps);
    // Taps may be absent or an empty list, unlike sub-devices.
    if (tapList != d.end() && (!tapList->is_array() || tapList->size() > AggregateDescription::maxTaps)) {
        return status::illegalOperation;
    }
    // Sub-device and tap entries share one form: the UID (or tap UUID) and optional drift settings.
    auto readUIDs = [&](const auto& list, std::vector<std::string>& uids) {
        for (const auto& entry : list) {
            if (!entry.is_object() || !onlyKeys(entry, {subUID, drift, driftQuality}) || !validDrift(entry)) return false;
            auto it = entry.find(subUID);
            if (it == entry.end() || !it->is_string()) return false;
            uids.push_back(it->template get<std::string>());
        }
        return true;
    };
    if (!readUIDs(*subs, parsed.subDeviceUIDs)) return status::illegalOperation;
    if (std::find(parsed.subDeviceUIDs.begin(), parsed.subDeviceUIDs.end(), parsed.mainSubDeviceUID) ==
        parsed.subDeviceUIDs.end()) {
        return status::illegalOperation;
    }
    if (tapList != d.end() && !readUIDs(*tapList, parsed.tapUUIDs)) return status::illegalOperation;
    return status::ok;
}

}  // namespace tessaly
