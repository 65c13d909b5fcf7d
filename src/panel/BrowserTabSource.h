#pragma once

#include "browser/core/BrowserKind.h"

#include <QObject>

#include <functional>
#include <optional>
#include <set>

namespace tessaly {

// The browser-tab controller as the panel reads it: which browsers run, which have listed tabs,
// the Safari extension's state, and the few operations the panel starts. The panel owns one (its
// own tab controller, polled while the panel is shown); the demonstration model has a
// presentation-only one. The browser work implements it; until then the app installs an inert one.
//
// Main thread only.
class BrowserTabSource : public QObject {
    Q_OBJECT

public:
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

    // Brings running browsers, tab entries and connected browsers up to date; nothing for a
    // presentation-only controller.
    virtual void refresh() = 0;
    // Reads whether the platform reports the Safari extension as enabled and answers on the main
    // thread (none: unreadable).
    virtual void readSafariExtensionEnabled(std::function<void(std::optional<bool>)> done) = 0;
    // Opens the settings of the Safari extension (nothing for a presentation-only controller).
    virtual void openExtensionSettings() = 0;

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
    void refresh() override {}
    void readSafariExtensionEnabled(std::function<void(std::optional<bool>)> done) override {
        if (done) done(std::nullopt);
    }
    void openExtensionSettings() override {}
};

}  // namespace tessaly
