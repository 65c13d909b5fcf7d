#pragma once

#include <QObject>

#include <optional>
#include <string>

namespace tessaly {

// The maintenance actions of the settings window's General tab and the reports they end with:
// MaintenanceReports serves them in the app, tests serve a fake. Each action's result comes back
// as a maintenance message. Main thread only.
class MaintenanceControls : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The last report, none before the first.
    virtual const std::optional<std::string>& maintenanceMessage() const = 0;
    // Renewed with every text assigned to the message, also an equal one, so that a repeated
    // report (two identical exports) is told apart from the one before.
    virtual const std::string& maintenanceMessageID() const = 0;

    // Registers or removes the login item, then reports the state reached; called also with the
    // value shown.
    virtual void setLaunchAtLoginEnabled(bool enabled) = 0;
    // Asks for a file, then writes the portable settings to it or reads and applies them from it.
    virtual void exportConfiguration() = 0;
    virtual void importConfiguration() = 0;

Q_SIGNALS:
    void maintenanceMessageChanged(const std::optional<std::string>& value);
    void maintenanceMessageIDChanged(const std::string& value);
};

}  // namespace tessaly
