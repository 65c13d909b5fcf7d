#pragma once

#include "controller/components/maintenance/MaintenanceControls.h"

#include <functional>

namespace tessaly {

struct AppConfiguration;
struct ControllerDesktop;
class KeyControls;
class Scheduler;
class SettingsStore;

// The maintenance actions (launch at login, configuration export and import) and the reports they
// and the diagnostics copy end with. Applying an imported configuration to the live state is the
// controller's, through `applyImported`.
//
// Published state: a getter and a `...Changed` signal per value, sent when it really changed;
// `objectWillChange` before every assignment, equal values included. Main thread only.
class MaintenanceReports final : public MaintenanceControls {
    Q_OBJECT

public:
    struct Services {
        SettingsStore& settings;
        // The wall clock the export is dated by.
        Scheduler& scheduler;
        // The file dialogs.
        const ControllerDesktop& desktop;
        // The login item.
        KeyControls& keys;
        // Stores an imported configuration and makes the live state follow it; once its report is
        // out, `importReported` builds the audio route again over it.
        std::function<void(const AppConfiguration&)> applyImported;
        std::function<void()> importReported;
    };

    explicit MaintenanceReports(Services services, QObject* parent = nullptr);

    const std::optional<std::string>& maintenanceMessage() const override { return maintenanceMessage_; }
    const std::string& maintenanceMessageID() const override { return maintenanceMessageID_; }
    void setLaunchAtLoginEnabled(bool enabled) override;
    void exportConfiguration() override;
    void importConfiguration() override;

    // Publishes a report and renews its identifier.
    void publish(std::string message);

Q_SIGNALS:
    void objectWillChange();

private:
    Services services_;
    std::optional<std::string> maintenanceMessage_;
    std::string maintenanceMessageID_;
};

}  // namespace tessaly
