#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tessaly {

// What the system offers about the Safari extension: its enabled state and a way to show its
// preferences in Safari. Each call answers exactly once, on any thread. Tests script a fake.
class SafariExtensionService {
public:
    virtual ~SafariExtensionService() = default;

    // The extension's state: whether it is enabled, or none when the system answers without a
    // state; `failed` when it answers with an error.
    virtual void stateOfExtension(const std::string& identifier,
                                  std::function<void(std::optional<bool> enabled, bool failed)> done) = 0;
    // Shows the extension's preferences; `failed` when Safari cannot.
    virtual void showPreferences(const std::string& identifier, std::function<void(bool failed)> done) = 0;
};

// This system has no Safari: no state to report, and no preferences to show.
class UnavailableSafariExtensionService final : public SafariExtensionService {
public:
    void stateOfExtension(const std::string&, std::function<void(std::optional<bool>, bool)> done) override {
        done(std::nullopt, false);
    }
    void showPreferences(const std::string&, std::function<void(bool)> done) override { done(true); }
};

}  // namespace tessaly
