/*
 * Runs the maintenance actions and ends them with a message for the user. Export encodes a
 * snapshot of the settings into a file the user picks; import decodes such a file, checks its
 * schema version and hands it to the controller's callbacks. Results go through publish, which
 * sets the message and then a fresh identifier. Closing a file dialog without a choice publishes
 * nothing, so the previous message stays.
 */
#include "controller/components/maintenance/MaintenanceReports.h"

#include "controller/ControllerDesktop.h"
#include "controller/components/keys/KeyControls.h"
#include "controller/components/PublishedValue.h"
#include "foundation/Files.h"
#include "foundation/Identity.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/l10n/L10n.h"
#include "model/configuration/ConfigurationTransfer.h"

#include <QUuid>

namespace tessaly {
namespace {

constexpr const char* jsonFilter = "JSON (*.json)";

}  // namespace

MaintenanceReports::MaintenanceReports(Services services, QObject* parent)
    : MaintenanceControls(parent), services_(std::move(services)) {}

void MaintenanceReports::publish(std::string message) {
    // The message goes first, so a listener of the identifier's signal reads the new text. If "A"
    // is published twice, the second call sends only the identifier's change signal.
    publishValue(*this, maintenanceMessage_, std::optional<std::string>(std::move(message)),
                 &MaintenanceReports::maintenanceMessageChanged);
    publishValue(*this, maintenanceMessageID_, QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
                 &MaintenanceReports::maintenanceMessageIDChanged);
}

void MaintenanceReports::setLaunchAtLoginEnabled(bool enabled) { publish(services_.keys.setLaunchAtLoginEnabled(enabled)); }

void MaintenanceReports::exportConfiguration() {
    const std::optional<std::filesystem::path> path =
        services_.desktop.filePanels.chooseSaveFile(L10n::text(identity::configurationExportFileName), jsonFilter);
    if (!path) return;
    // Empty stands for success; a failed write or a JSON error fills it, and the single publish at
    // the end chooses the message from it.
    std::string failure;
    try {
        const std::string text =
            ConfigurationTransfer::encode(ConfigurationTransfer::snapshot(services_.settings, services_.scheduler.wallNow()));
        std::error_code error;
        // The export holds the user's device names and settings: the user's alone.
        if (!files::atomicWrite(*path, text, error, 0600)) failure = error.message();
    } catch (const JsonWriteError& error) {
        failure = error.what();
    }
    publish(failure.empty() ? L10n::text("配置已导出") : L10n::formatted("导出失败：%@", {failure}));
}

void MaintenanceReports::importConfiguration() {
    const std::optional<std::filesystem::path> path = services_.desktop.filePanels.chooseOpenFile(jsonFilter);
    if (!path) return;
    AppConfiguration configuration;
    try {
        // Reading and decoding both finish before anything is applied, so a file that throws here
        // leaves the live settings untouched.
        configuration = ConfigurationTransfer::decode(ConfigurationTransfer::readFile(*path));
    } catch (const std::exception& error) {
        publish(L10n::formatted("导入失败：%@", {std::string(error.what())}));
        return;
    }
    // Only a newer schema is refused: with a current version of 3, a file of 4 stops here while 3
    // and 2 go on.
    if (configuration.schemaVersion > AppConfiguration::currentSchemaVersion) {
        publish(L10n::text("该配置由更高版本创建，暂时无法导入"));
        return;
    }
    // This callback and importReported are called without a test, so both must be set; an empty
    // std::function would throw.
    services_.applyImported(configuration);
    publish(L10n::text("配置已导入并生效"));
    services_.importReported();
}

}  // namespace tessaly
