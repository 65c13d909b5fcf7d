#pragma once

#include "model/applications/BrowserKind.h"
#include "browser/core/BrowserTabEntry.h"

#include <QObject>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

// The browser-tab controller as the panel reads it: which browsers run, which have listed tabs,
// the Safari extension's state, the listed tab entries and the last failure, and the operations
// the panel and its tab rows start. The panel owns one (its
// own tab controller, polled while the panel is shown); the demonstration model has a
// presentation-only one. The browser work implements it; until then the app installs an inert one.
//
// Main thread only.
class BrowserTabSource : public QObject {
    Q_OBJECT

public:
    using Entry = BrowserTabEntry;

    using QObject::QObject;
    ~BrowserTabSource() override = default;

    // True only for the demonstration controller, whose entries are fixed.
    virtual bool presentationOnly() const = 0;
    // The browsers whose application is running.
    virtual std::set<BrowserKind> runningBrowsers() const = 0;
    // The browsers with at least one listed tab entry.
    virtual std::set<BrowserKind> listedBrowsers() const = 0;
    // The last state read of the Safari extension; none when it could not be read.
    virtual std::optional<bool> safariExtensionEnabled() const = 0;
    // The listed tabs in display order, showing the values of commands still waiting.
    virtual std::vector<Entry> entries() const = 0;
    // The browsers with a valid snapshot now; and those whose extension ever connected.
    virtual std::set<BrowserKind> connectedBrowsers() const = 0;
    virtual std::set<BrowserKind> previouslyConnected() const = 0;
    // The last failure's text, already localised, and an identifier renewed with every failure so
    // that the same text is shown again.
    virtual std::optional<std::string> errorMessage() const = 0;
    virtual std::string errorID() const = 0;

    // Brings running browsers, tab entries and connected browsers up to date; nothing for a
    // presentation-only controller.
    virtual void refresh() = 0;
    // Reads whether the platform reports the Safari extension as enabled and answers on the main
    // thread (none: unreadable).
    virtual void readSafariExtensionEnabled(std::function<void(std::optional<bool>)> done) = 0;
    // Takes the answer of a Safari state read (the owners' polling assigns it when it differs).
    virtual void setSafariExtensionEnabled(std::optional<bool> enabled) = 0;
    // Opens the settings of the Safari extension (nothing for a presentation-only controller).
    virtual void openExtensionSettings() = 0;
    // Sends a listed tab a volume and/or mute state; answers whether the command went out (for a
    // presentation-only controller: whether the entry changed). A failure shows as errorMessage().
    virtual bool set(const Entry& entry, std::optional<double> volume, std::optional<bool> muted,
                     bool preservePageState) = 0;
    // A tab row's mute click.
    virtual void toggleMute(const Entry& entry) = 0;
    // A tab row's slider value: muted exactly at 0.
    bool setVolumeFromSlider(const Entry& entry, double value) { return set(entry, value, value == 0, false); }

Q_SIGNALS:
    void changed();
};

// Stands in until the browser work lands: no browser runs, none has tabs, nothing can be read.
class InertBrowserTabSource final : public BrowserTabSource {
    Q_OBJECT

public:
    using BrowserTabSource::BrowserTabSource;
    bool presentationOnly() const override { return false; }
    std::set<BrowserKind> runningBrowsers() const override { return {}; }
    std::set<BrowserKind> listedBrowsers() const override { return {}; }
    std::optional<bool> safariExtensionEnabled() const override { return std::nullopt; }
    std::vector<Entry> entries() const override { return {}; }
    std::set<BrowserKind> connectedBrowsers() const override { return {}; }
    std::set<BrowserKind> previouslyConnected() const override { return {}; }
    std::optional<std::string> errorMessage() const override { return std::nullopt; }
    std::string errorID() const override { return {}; }
    void refresh() override {}
    void readSafariExtensionEnabled(std::function<void(std::optional<bool>)> done) override {
        if (done) done(std::nullopt);
    }
    void setSafariExtensionEnabled(std::optional<bool>) override {}
    void openExtensionSettings() override {}
    bool set(const Entry&, std::optional<double>, std::optional<bool>, bool) override { return false; }
    void toggleMute(const Entry&) override {}
};

}  // namespace tessaly
