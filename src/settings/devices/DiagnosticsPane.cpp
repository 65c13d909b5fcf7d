/*
 * Builds the four sections of the Diagnostics tab once and afterwards only rewrites their values.
 * The constructor makes the widgets, subscribes to SettingsDeviceAudio::changed and draws once;
 * from then on each signal runs showValues(), which reads the controller objects afresh, passes
 * the readings through the DiagnosticsPresentation functions and writes the results into the
 * stored widgets. Rows are matched to widgets by index, so the order and number of rows must be
 * the same at construction and refresh, apart from a trailing error row. Clicks go to the
 * controller objects and redraw nothing themselves; new values arrive with the next signal.
 */
#include "settings/devices/DiagnosticsPane.h"

#include "controller/components/memory/DeviceMemoryControls.h"
#include "controller/components/maintenance/DiagnosticsControls.h"
#include "controller/components/outputs/OutputStateReadings.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "settings/devices/DevicesPaneRows.h"
#include "settings/devices/DiagnosticsPresentation.h"
#include "settings/devices/SettingsDeviceAudio.h"
#include "settings/kit/DiagnosticRow.h"
#include "settings/kit/SettingsSection.h"
#include "settings/kit/SettingsSymbol.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessaly {

namespace {

// Rows separated by dividers; the rows are made with their labels and filled by showValues().
std::vector<DiagnosticRow*> addRows(SettingsSection* section, const std::vector<DiagnosticsPresentation::Row>& rows) {
    std::vector<DiagnosticRow*> made;
    for (const DiagnosticsPresentation::Row& row : rows) {
        // A divider goes before each row but the first, so five rows get four dividers. Dividers
        // are left out of `made`, which keeps its indexes equal to those of `rows`.
        if (!made.empty()) section->addRow(new ProductDivider);
        auto* widget = SettingsKit::diagnosticRow(row.label, QString(), settingsToneColor(row.tone));
        section->addRow(widget);
        made.push_back(widget);
    }
    return made;
}

// Updates value and tone only; the label stays the one given in addRows().
void showRow(DiagnosticRow* widget, const DiagnosticsPresentation::Row& row) {
    widget->setValue(QString::fromStdString(row.value), settingsToneColor(row.tone));
}

}  // namespace

DiagnosticsPane::DiagnosticsPane(const SettingsKit& kit, SettingsDeviceAudio& audio, const OutputStateReadings& outputs,
                                 DeviceMemoryControls& memory, DiagnosticsControls& diagnostics, QWidget* parent)
    : SettingsScroll(parent), audio_(audio), outputs_(outputs), memory_(memory), diagnostics_(diagnostics) {
    auto* current = kit.settingsSection("当前输出", "waveform.path.ecg", {}, {});
    // Empty inputs are enough here: the call serves for its labels and row count, which don't
    // depend on the values.
    currentOutputRows_ = addRows(current, DiagnosticsPresentation::currentOutputRows({}, {}));
    addContent(current);

    auto* processing = kit.settingsSection("处理状态", "cpu", {}, {});
    // Default diagnostics carry no recovery error, so this yields the five fixed rows.
    // showValues() relies on that count to tell whether an error row was added.
    processingRows_ = addRows(processing, DiagnosticsPresentation::processingRows({}));
    // Made apart from addRows() and kept in members, because the divider and the error row must
    // appear and vanish together.
    errorDivider_ = new ProductDivider;
    processing->addRow(errorDivider_);
    errorRow_ = SettingsKit::diagnosticRow("最近错误", QString(), ProductPalette::warningText());
    processing->addRow(errorRow_);
    addContent(processing);

    deviceMemory_ = kit.settingsSection("设备音量记忆", "display.2", {}, {});
    auto* memoryRow = new QWidget;
    auto* rowLayout = new QHBoxLayout(memoryRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);
    memoryIcon_ = new SettingsSymbol("speaker.wave.2", 24, std::nullopt, memoryRow);
    memoryIcon_->setTint(kit.activeAccent);
    rowLayout->addWidget(memoryIcon_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    memoryName_ = new ProductLabel(QString(), ProductFont::system(13, QFont::Medium), memoryRow);
    memoryStatus_ = new ProductLabel(QString(), ProductFont::system(11), memoryRow);
    memoryStatus_->setTextStyle(ProductTextStyle::secondary);
    texts->addWidget(memoryName_);
    texts->addWidget(memoryStatus_);
    // The stretch of 1 gives the texts the spare width, which keeps the reset button at the far
    // edge.
    rowLayout->addLayout(texts, 1);
    rowLayout->addSpacing(12);
    reset_ = new ProductButton(L10n::qtext("重置音量记忆"), ProductButton::Style::secondary, memoryRow);
    connect(reset_, &QAbstractButton::clicked, this,
            AnalyticsUI::action(AnalyticsControl::settingsDeviceMemoryReset, false, [this] { resetCurrentDeviceMemory(); }));
    rowLayout->addWidget(reset_, 0, Qt::AlignVCenter);
    deviceMemory_->addRow(memoryRow);
    auto* note = new ProductLabel(
        L10n::qtext("重置将恢复设备默认音量和应用默认音量，并同步保存。当前设备立即生效，应用静音保持不变。"), ProductFont::system(11));
    note->setTextStyle(ProductTextStyle::secondary);
    note->setWordWrap(true);
    deviceMemory_->addRow(note);
    addContent(deviceMemory_);

    auto* troubleshooting = kit.settingsSection("故障排查", "doc.on.clipboard", {}, {});
    auto* copyRow = new QWidget;
    auto* copyLayout = new QHBoxLayout(copyRow);
    copyLayout->setContentsMargins(0, 0, 0, 0);
    auto* copyText = new ProductLabel(L10n::qlocalizable("复制设备、音频处理、权限和恢复状态"), ProductFont::system(12), copyRow);
    copyText->setTextStyle(ProductTextStyle::secondary);
    copyText->setWordWrap(true);
    copyLayout->addWidget(copyText, 1);
    copy_ = new ProductButton(L10n::qlocalizable("复制诊断信息"), ProductButton::Style::secondary, copyRow);
    connect(copy_, &QAbstractButton::clicked, this,
            AnalyticsUI::action(AnalyticsControl::settingsDiagnosticsPaneButton1, false, [this] { diagnostics_.copyDiagnostics(); }));
    copyLayout->addWidget(copy_, 0, Qt::AlignVCenter);
    troubleshooting->addRow(copyRow);
    addContent(troubleshooting);

    // These two steps come last because showValues() writes to widgets made above. The direct call
    // fills the tab at once, as the signal reports later changes only.
    connect(&audio_, &SettingsDeviceAudio::changed, this, [this] { showValues(); });
    showValues();
}

void DiagnosticsPane::showValues() {
    // One reading serves both sections, so their rows can't describe two different moments.
    const AudioDiagnostics diagnostics = diagnostics_.diagnostics();
    const std::string deviceName = outputs_.deviceName();
    const auto currentRows = DiagnosticsPresentation::currentOutputRows(deviceName, diagnostics);
    for (std::size_t index = 0; index < currentRows.size(); ++index) showRow(currentOutputRows_[index], currentRows[index]);

    const auto rows = DiagnosticsPresentation::processingRows(diagnostics);
    // Bounded by the widgets, not by `rows`: with an error there are six entries for five widgets,
    // and the sixth is handled below.
    for (std::size_t index = 0; index < processingRows_.size(); ++index) showRow(processingRows_[index], rows[index]);
    const bool hasError = rows.size() > processingRows_.size();
    errorDivider_->setVisible(hasError);
    errorRow_->setVisible(hasError);
    // processingRows() appends the error last, hence back(). Without an error the hidden row keeps
    // its former text until the next one overwrites it.
    if (hasError) showRow(errorRow_, rows.back());

    const auto current = DiagnosticsPresentation::currentOutput(outputs_.outputDevices(), outputs_.deviceID());
    const auto memory = DiagnosticsPresentation::deviceMemorySection(memory_.deviceVolumeMemoryEnabled(),
                                                                     memory_.hasCurrentDeviceMemory(), current, deviceName);
    deviceMemory_->setVisible(memory.has_value());
    if (memory) {
        memoryIcon_->setName(memory->systemImage);
        memoryName_->setText(QString::fromStdString(memory->name));
        memoryStatus_->setText(QString::fromStdString(memory->status));
        reset_->setEnabled(memory->resetEnabled);
    }
}

void DiagnosticsPane::resetCurrentDeviceMemory() {
    // Looks the output up again instead of using what was last drawn, since the device may have
    // changed while `changed` is still pending. With neither a listed output nor a last read UID
    // there is no key, and the click does nothing.
    const auto current = DiagnosticsPresentation::currentOutput(outputs_.outputDevices(), outputs_.deviceID());
    if (const auto key = DiagnosticsPresentation::resetKey(current, outputs_.currentDeviceUID())) memory_.resetDeviceMemory(*key);
}

}  // namespace tessaly
