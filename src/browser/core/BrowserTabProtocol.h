#pragma once

#include "model/applications/BrowserKind.h"
#include "foundation/text/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records the browser extensions, the Safari extension handler and the app exchange about the
// tabs that play sound: a session's snapshot of its audible tabs, and the commands the app leaves
// for them. One definition of their JSON form and of the two validity rules every receiver applies.
// Plain values; any thread.
namespace tessaly {

// Snapshots and commands are honoured while their time stamp lies at most this far ahead of now
// (inclusive) and less than this far behind it.
inline constexpr double browserTabRecordWindowSeconds = 5;
inline constexpr std::size_t browserTabSnapshotMaximumTabs = 256;
// In user-perceived characters.
inline constexpr std::size_t browserTabTitleMaximumCharacters = 512;

// One audible tab of a browser session.
struct BrowserAudioTab {
    std::int64_t id = 0;       // the browser's tab identifier, 0 or more, unique in its snapshot
    std::string documentID;    // UUID text of the document the tab shows
    std::string title;
    double volume = 1;         // 0 to 1
    bool muted = false;
    bool playing = false;
    std::optional<bool> browserMuted{};         // muted through the browser's own tab mute
    std::optional<bool> siteMuted{};            // the browser mutes the tab's site
    std::optional<bool> nativeMuteSupported{};  // the browser can mute this tab itself

    bool operator==(const BrowserAudioTab&) const = default;

    Json toJson() const;
    // Throws JsonReadError when a required member is missing, null or mistyped.
    static BrowserAudioTab fromJson(const Json& value, std::string_view path = {});
};

// One browser session's audible tabs, as its extension reported them.
struct BrowserTabSnapshot {
    std::string session;  // UUID text, kept exactly as received
    double updatedAt = 0; // seconds since 1970
    std::vector<BrowserAudioTab> tabs;
    std::optional<BrowserKind> browser;           // absent: Safari's
    std::optional<std::string> extensionRevision; // carried as received

    bool operator==(const BrowserTabSnapshot&) const = default;

    // The session's identifier is a UUID, the time stamp lies in the window around `now` (seconds
    // since 1970), at most 256 tabs with distinct ids of 0 or more, UUID documents, titles of at
    // most 512 characters and finite volumes from 0 to 1.
    bool isValid(double now) const;

    // The browser the snapshot counts for: Safari when it names none.
    BrowserKind effectiveBrowser() const { return browser.value_or(BrowserKind::safari); }

    Json toJson() const;
    // Compact JSON text. Throws JsonWriteError for a number JSON cannot carry.
    std::string encode() const;
    // Throws JsonReadError for a malformed document, a missing or mistyped member, a failing tab
    // or a "browser" that is none of the four.
    static BrowserTabSnapshot fromJson(const Json& value);
    static BrowserTabSnapshot decode(std::string_view text);
};

// One change for one tab, written by the app.
struct BrowserTabCommand {
    std::string id;        // UUID text, new for each command
    std::string session;   // the target session, as its snapshot spells it
    std::int64_t tabID = 0;
    std::string documentID;
    double createdAt = 0;  // seconds since 1970
    std::optional<double> volume;
    std::optional<bool> muted;
    std::optional<bool> preservePageState;

    // Whether the command may be handed to the extension that sent `snapshot` now: a UUID id, the
    // exact session text, a creation time in the window, a tab of the snapshot with this id and
    // document, and a valid volume or, without one, a mute state. Does not test the snapshot.
    bool matches(const BrowserTabSnapshot& snapshot, double now) const;

    Json toJson() const;
    std::string encode() const;
    static BrowserTabCommand fromJson(const Json& value);
    static BrowserTabCommand decode(std::string_view text);
};

// Whether `time` lies in the window around `now` that makes a record current.
bool isCurrentRecordTime(double time, double now);

}  // namespace tessaly
