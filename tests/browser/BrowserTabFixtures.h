#pragma once

#include "browser/RunningBrowsers.h"
#include "browser/SafariExtensionService.h"
#include "browser/core/BrowserTabProtocol.h"
#include "foundation/concurrency/Clock.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <vector>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace tessaly::test {

// Sessions and documents of the browser-tab tests.
inline const std::string sessionS = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
inline const std::string sessionT = "0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9";
inline const std::string documentD = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
inline const std::string documentE = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
// Shared by every command the builder makes, so tests with several commands cannot tell them apart
// by id.
inline const std::string commandID = "16FD2706-8BAF-433B-82EB-8C7FADA847DA";

// Belongs to documentD unless told otherwise, like command below, so the two match by default.
// Muting leaves the volume as given.
inline BrowserAudioTab tab(std::int64_t id, double volume = 1, bool muted = false, std::string document = documentD) {
    BrowserAudioTab result;
    result.id = id;
    result.documentID = std::move(document);
    result.title = "Tab " + std::to_string(id);
    result.volume = volume;
    result.muted = muted;
    result.playing = true;
    return result;
}

inline BrowserTabSnapshot snapshot(std::string session, double updatedAt, std::vector<BrowserAudioTab> tabs,
                                   std::optional<BrowserKind> browser = std::nullopt) {
    BrowserTabSnapshot result;
    result.session = std::move(session);
    result.updatedAt = updatedAt;
    result.tabs = std::move(tabs);
    result.browser = browser;
    return result;
}

// Volume and muted are separate options: a test may set one and leave the other without a value.
inline BrowserTabCommand command(std::string session, std::int64_t tabID, double createdAt,
                                 std::optional<double> volume, std::optional<bool> muted,
                                 std::string document = documentD) {
    BrowserTabCommand result;
    result.id = commandID;
    result.session = std::move(session);
    result.tabID = tabID;
    result.documentID = std::move(document);
    result.createdAt = createdAt;
    result.volume = volume;
    result.muted = muted;
    return result;
}

// Sets a file's (or folder's, or link's own) modification time.
inline void setModified(const std::filesystem::path& path, WallTime when) {
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // Entry 0 is the access time and entry 1 the modification time; both get the same value. For
    // example, 1.5 s becomes 1 s and 500,000,000 ns.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = since1970 / 1'000'000'000;
    times[0].tv_nsec = times[1].tv_nsec = since1970 % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// JSON text of `value` grown to exactly `size` bytes by an unknown member, which readers ignore.
inline std::string paddedTo(Json value, std::size_t size) {
    // Added empty before measuring, so its key and quotes are already counted. If that text has
    // 200 bytes, a size of 4095 needs 3895 letters, each one byte in JSON.
    value["padding"] = "";
    const std::size_t bare = value.dump().size();
    if (size < bare) ADD_FAILURE() << "cannot pad to " << size << " bytes below " << bare;
    else value["padding"] = std::string(size - bare, 'p');
    return value.dump();
}

class FakeRunningBrowsers final : public RunningBrowserSource {
public:
    std::set<BrowserKind> running;
    std::set<BrowserKind> runningBrowsers() const override { return running; }
};

// Keeps the platform's answers until the test gives them.
class FakeSafari final : public SafariExtensionService {
public:
    std::vector<std::string> identifiers;
    // Holds only the latest request's callback: a second request replaces the first, which then
    // goes unanswered.
    std::function<void(std::optional<bool>, bool)> stateAnswer;
    std::function<void(bool)> preferencesAnswer;

    void stateOfExtension(const std::string& identifier, std::function<void(std::optional<bool>, bool)> done) override {
        // Both kinds of request append to the same list, in the order they are made.
        identifiers.push_back(identifier);
        stateAnswer = std::move(done);
    }
    void showPreferences(const std::string& identifier, std::function<void(bool)> done) override {
        identifiers.push_back(identifier);
        preferencesAnswer = std::move(done);
    }
};

}  // namespace tessaly::test
