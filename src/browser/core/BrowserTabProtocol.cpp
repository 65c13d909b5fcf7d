/*
 * Converts tab snapshots and commands to and from JSON text and decides whether a record still
 * counts. Reading goes from text through parseObject() to the fromJson() functions; writing goes
 * through toJson() to dump(). Decoding checks member types and the browser's name, while ranges,
 * identifiers, ages and duplicates are left to isValid() and matches(), so a decoded record has
 * yet to pass one of them. Both tests take the current time from the caller, so one clock reading
 * can serve a whole exchange.
 */
#include "browser/core/BrowserTabProtocol.h"

#include "foundation/text/Text.h"
#include "foundation/text/Uuid.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tessaly {
namespace {

// One range for reported and commanded volumes: 0 and 1 pass, NaN and the infinities fail.
bool isUnitVolume(double volume) { return std::isfinite(volume) && volume >= 0 && volume <= 1; }

// Turns the JSON library's own exception into JsonWriteError, so callers of encode() need to
// handle only one type for unwritable records.
std::string dump(const Json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& error) {
        // Text that is not UTF-8; decoded records never hold such text.
        throw JsonWriteError(error.what());
    }
}

// An array or a bare number is well-formed JSON too, so the top level is tested before members are
// looked up.
Json parseObject(std::string_view text) {
    Json value = json::parse(text);
    if (!value.is_object()) throw JsonReadError("$", "expected an object");
    return value;
}

}  // namespace

// With now = 100, a time of 105 passes and 105.1 fails; 95.1 passes and 95 fails, since its age is
// exactly 5.
bool isCurrentRecordTime(double time, double now) {
    // Written so that a NaN on either side fails both comparisons.
    return time <= now + browserTabRecordWindowSeconds && now - time < browserTabRecordWindowSeconds;
}

Json BrowserAudioTab::toJson() const {
    Json object = Json::object();
    object["id"] = id;
    object["documentID"] = documentID;
    object["title"] = title;
    object["volume"] = json::finiteNumber(volume, "volume");
    object["muted"] = muted;
    object["playing"] = playing;
    json::putOptional(object, "browserMuted", browserMuted);
    json::putOptional(object, "siteMuted", siteMuted);
    json::putOptional(object, "nativeMuteSupported", nativeMuteSupported);
    return object;
}

BrowserAudioTab BrowserAudioTab::fromJson(const Json& value, std::string_view path) {
    BrowserAudioTab tab;
    tab.id = json::required<std::int64_t>(value, "id", path);
    tab.documentID = json::required<std::string>(value, "documentID", path);
    tab.title = json::required<std::string>(value, "title", path);
    tab.volume = json::required<double>(value, "volume", path);
    tab.muted = json::required<bool>(value, "muted", path);
    tab.playing = json::required<bool>(value, "playing", path);
    tab.browserMuted = json::optional<bool>(value, "browserMuted", path);
    tab.siteMuted = json::optional<bool>(value, "siteMuted", path);
    tab.nativeMuteSupported = json::optional<bool>(value, "nativeMuteSupported", path);
    return tab;
}

// An empty tab list is valid: the session then reports that nothing is audible. The size test
// comes before the loops, so an oversized list costs no per-tab work.
bool BrowserTabSnapshot::isValid(double now) const {
    if (!uuid::isValid(session)) return false;
    if (!isCurrentRecordTime(updatedAt, now)) return false;
    if (tabs.size() > browserTabSnapshotMaximumTabs) return false;
    std::unordered_set<std::int64_t> ids;
    for (const auto& tab : tabs) ids.insert(tab.id);
    // Tabs with ids 7, 7 and 9 leave two ids in the set against three tabs, so the snapshot is
    // refused.
    if (ids.size() != tabs.size()) return false;
    for (const auto& tab : tabs) {
        if (tab.id < 0) return false;
        if (!uuid::isValid(tab.documentID)) return false;
        // A character takes at least one byte: only a longer text needs counting.
        if (tab.title.size() > browserTabTitleMaximumCharacters &&
            text::characterCount(tab.title) > browserTabTitleMaximumCharacters) {
            // Reached only when both counts exceed the limit: 200 characters of three bytes each
            // make 600 bytes, are counted and pass.
            return false;
        }
        if (!isUnitVolume(tab.volume)) return false;
    }
    return true;
}

Json BrowserTabSnapshot::toJson() const {
    Json object = Json::object();
    object["session"] = session;
    object["updatedAt"] = json::finiteNumber(updatedAt, "updatedAt");
    Json list = Json::array();
    for (const auto& tab : tabs) list.push_back(tab.toJson());
    object["tabs"] = std::move(list);
    if (browser) object["browser"] = std::string(browser->rawValue());
    json::putOptional(object, "extensionRevision", extensionRevision);
    return object;
}

std::string BrowserTabSnapshot::encode() const { return dump(toJson()); }

BrowserTabSnapshot BrowserTabSnapshot::fromJson(const Json& value) {
    BrowserTabSnapshot snapshot;
    snapshot.session = json::required<std::string>(value, "session");
    snapshot.updatedAt = json::required<double>(value, "updatedAt");
    // Taken as plain JSON first, so that a value of the wrong type is reported under the name
    // "tabs".
    const Json tabs = json::required<Json>(value, "tabs");
    if (!tabs.is_array()) throw JsonReadError("tabs", "expected an array");
    // Only the reservation is capped. A list of 1000 tabs reserves 257 places but is decoded in
    // full, so isValid() sees the true count.
    snapshot.tabs.reserve(std::min<std::size_t>(tabs.size(), browserTabSnapshotMaximumTabs + 1));
    for (std::size_t index = 0; index < tabs.size(); ++index) {
        // The index goes into the path handed to the tab's lookups: the fourth tab is "tabs[3]".
        snapshot.tabs.push_back(BrowserAudioTab::fromJson(tabs[index], "tabs[" + std::to_string(index) + "]"));
    }
    // A missing name leaves the field empty, which effectiveBrowser() reads as Safari; an unknown
    // name is an error, so it is never mistaken for Safari.
    if (auto raw = json::optional<std::string>(value, "browser")) {
        snapshot.browser = BrowserKind::fromRawValue(*raw);
        if (!snapshot.browser) throw JsonReadError("browser", "not a browser: \"" + *raw + "\"");
    }
    snapshot.extensionRevision = json::optional<std::string>(value, "extensionRevision");
    return snapshot;
}

BrowserTabSnapshot BrowserTabSnapshot::decode(std::string_view text) { return fromJson(parseObject(text)); }

bool BrowserTabCommand::matches(const BrowserTabSnapshot& snapshot, double now) const {
    if (!uuid::isValid(id)) return false;
    if (session != snapshot.session) return false;
    if (!isCurrentRecordTime(createdAt, now)) return false;
    bool reachesTab = false;
    for (const auto& tab : snapshot.tabs) {
        // Both must agree: when tab 12 has moved on to another document, a command made for the
        // earlier one no longer reaches it.
        if (tab.id == tabID && tab.documentID == documentID) {
            reachesTab = true;
            break;
        }
    }
    if (!reachesTab) return false;
    // A volume decides alone when present: a command with volume 1.5 and a mute state is refused,
    // not reduced to its mute state.
    if (volume) return isUnitVolume(*volume);
    return muted.has_value();
}

Json BrowserTabCommand::toJson() const {
    Json object = Json::object();
    object["id"] = id;
    object["session"] = session;
    object["tabID"] = tabID;
    object["documentID"] = documentID;
    object["createdAt"] = json::finiteNumber(createdAt, "createdAt");
    if (volume) object["volume"] = json::finiteNumber(*volume, "volume");
    json::putOptional(object, "muted", muted);
    json::putOptional(object, "preservePageState", preservePageState);
    return object;
}

std::string BrowserTabCommand::encode() const { return dump(toJson()); }

BrowserTabCommand BrowserTabCommand::fromJson(const Json& value) {
    BrowserTabCommand command;
    command.id = json::required<std::string>(value, "id");
    command.session = json::required<std::string>(value, "session");
    command.tabID = json::required<std::int64_t>(value, "tabID");
    command.documentID = json::required<std::string>(value, "documentID");
    command.createdAt = json::required<double>(value, "createdAt");
    command.volume = json::optional<double>(value, "volume");
    command.muted = json::optional<bool>(value, "muted");
    command.preservePageState = json::optional<bool>(value, "preservePageState");
    return command;
}

BrowserTabCommand BrowserTabCommand::decode(std::string_view text) { return fromJson(parseObject(text)); }

}  // namespace tessaly
