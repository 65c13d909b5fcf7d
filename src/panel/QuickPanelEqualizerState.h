#pragma once

#include <QObject>

#include <optional>
#include <string>

namespace tessaly {

class SettingsStore;

// Whether the panel's inline equaliser is expanded and which application it targets, kept across
// openings of the panel and launches of the app ("quickPanelEqualizerExpanded",
// "quickPanelEqualizerApplication"). A stored value of another type reads as absent.
//
// Main thread only.
class QuickPanelEqualizerState : public QObject {
    Q_OBJECT

public:
    explicit QuickPanelEqualizerState(SettingsStore& defaults, QObject* parent = nullptr);

    SettingsStore& defaults() const { return defaults_; }

    bool isExpanded() const { return isExpanded_; }
    // Writes nothing: the panel's showsEqualizer setter stores the flag after setting it.
    void setExpanded(bool expanded);

    // None: the global equaliser.
    const std::optional<std::string>& applicationBundleID() const { return applicationBundleID_; }
    // Sets the target and stores it, or removes the stored key for none.
    void selectApplication(const std::optional<std::string>& bundleID);

Q_SIGNALS:
    void changed();

private:
    SettingsStore& defaults_;
    bool isExpanded_ = false;
    std::optional<std::string> applicationBundleID_;
};

}  // namespace tessaly
