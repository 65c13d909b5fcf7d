#pragma once

#include <QObject>

#include <memory>

namespace tessaly {

class SettingsStore;

// Whether the status icon is hidden, stored under keys::hideStatusBarIcon on every assignment.
// Showing and hiding the icon is the status item's reaction to `isHiddenChanged`. Main thread.
class MenuBarVisibilityStore : public QObject {
    Q_OBJECT
public:
    explicit MenuBarVisibilityStore(std::shared_ptr<SettingsStore> settings, QObject* parent = nullptr);

    bool isHidden() const { return isHidden_; }
    // Stores the value, also when it is the current one; then signals a real change.
    void setHidden(bool hidden);
    SettingsStore& settings() const { return *settings_; }

Q_SIGNALS:
    void isHiddenChanged(bool hidden);

private:
    std::shared_ptr<SettingsStore> settings_;
    bool isHidden_;
};

}  // namespace tessaly
