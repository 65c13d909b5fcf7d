#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "panel/PanelServices.h"
#include "panel/menu/PanelSectionPlan.h"
#include "panel/sections/ApplicationsSection.h"
#include "panel/sections/OutputSection.h"
#include "panel/sections/PanelSectionContext.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tessaly {

class ApplicationDragLauncher;
class ApplicationOutputDragSession;
class ApplicationsSection;
class EqualizerEditorServices;
class MasterVolumeSection;
class MediaKeyPermissionSection;
class OutputGroupsSection;
class OutputSoundWindowController;
class PanelMediaPlayback;
class PanelDisclosure;
class PanelFooter;
class PanelHeader;
class PanelPlayersSection;
class PermissionIntroduction;
class ProductGlassSurface;
class ProductToast;
class QuickPanelDialogCoordinator;
class QuickPanelListRegion;
class QuickPanelOverflowEqualizer;
class SimulatedSoundSection;
class UpdateNoticeSection;
class VolumeMenuModel;

// What the quick panel's content is built with beyond its model and sections' context.
struct VolumeMenuParts {
    // The inline equaliser's editor; none leaves its place empty.
    EqualizerEditorServices* equalizerEditor = nullptr;
    // Keeps the detached equaliser's window above the panel; may be null.
    QuickPanelDialogCoordinator* dialogs = nullptr;
    // Runs a row's drag; a Qt drag when unset.
    ApplicationDragLauncher* dragLauncher = nullptr;
    // The application list and the output picker; the application rows and the device picker
    // when unset.
    ApplicationListFactory applicationList{};
    OutputPickerFactory outputPicker{};
    // The media cards of the players region; none leaves the region empty.
    MediaPlaybackCardFactory mediaCards{};
    // Opens an output's sound window; the panel's own window controller when unset.
    std::function<void(const AudioOutputDeviceInfo&)> showOutputSound{};
};

// The quick panel's content: the permission introduction until it is complete, then the main
// menu, the column of section cards on the panel's glass with the panel toast over it (a section's
// message or a failed player command's, else the controller's error). Each section is built once
// and updated in place at every change of the model while the content is shown (hidden, it tells
// the model, whose changes then wait for the next showing); the column's plan (panelSectionPlan)
// only shows, hides, dims and disables them.
//
// It runs the panel's height loop: whenever the column or one of its list regions changes size, a
// pass on the scheduler's next turn (never inside a resize) combines the column's height with the
// regions' reports and stores the resulting limits and equaliser placement in the model. While it
// is shown it refreshes the browser tabs every 0.4 s and reads the Safari extension's state every
// 3 s (neither in demonstration mode); hiding it stops both and drops a pending section toast.
//
// Main thread only.
class VolumeMenu final : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 380;
    static constexpr Duration tabRefreshInterval = std::chrono::milliseconds(400);
    static constexpr Duration safariReadInterval = std::chrono::seconds(3);

    using Parts = VolumeMenuParts;

    VolumeMenu(VolumeMenuModel& model, PanelSectionContext context, Parts parts = {}, QWidget* parent = nullptr);
    ~VolumeMenu() override;

    const PanelSectionPlan& plan() const { return plan_; }
    // The drag of an application row, shared by the lists and the output cards.
    ApplicationOutputDragSession& dragSession() { return *dragSession_; }
    bool showsIntroduction() const;
    // The section widget of `kind` (the card around it for carded sections); null when none.
    QWidget* section(PanelSectionKind kind) const;
    PermissionIntroduction* introduction() const { return introduction_; }
    UpdateNoticeSection* updateNotice() const { return updateNotice_; }
    SimulatedSoundSection* simulatedSoundNotice() const { return simulatedSound_; }
    // The output cards while some output plays applications of its own; null otherwise.
    OutputGroupsSection* outputGroups() const { return groups_; }
    ProductToast* toast() const { return toast_; }
    // The detached equaliser's window host.
    QuickPanelOverflowEqualizer& overflowEqualizer() { return *overflow_; }
    // Height-loop passes run so far (each one reads the measurements once).
    int measurementPasses() const { return measurementPasses_; }
    // The combined measurements the last pass read.
    const QuickPanelMeasurements& lastMeasurements() const { return lastMeasurements_; }

    // Brings every section up to the model now (also done at each change the model reports).
    void refresh();

protected:
    // The Menu key and Shift+F10 open the "…" menu of the row that has the focus.
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* addCard(QWidget* section, PanelSectionKind kind);
    void applyPlan();
    void placeOutputGroups(bool present);
    void refreshEqualizer();
    void refreshOverflowEqualizer();
    void refreshToast();
    void followMediaFeedback();
    // A new demonstration presentation starts from the panel's initial view state.
    void followPresentation();
    void scheduleMeasurement();
    void measure();
    void watchRegions();
    void startTasks();
    void stopTasks();
    void refreshTabs();
    void readSafari();

    VolumeMenuModel& model_;
    PanelSectionContext context_;
    Parts parts_;
    PanelSectionPlan plan_;
    std::unique_ptr<ApplicationOutputDragSession> dragSession_;
    std::unique_ptr<ApplicationDragLauncher> ownLauncher_;

    PermissionIntroduction* introduction_ = nullptr;
    ProductGlassSurface* mainMenu_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::map<PanelSectionKind, QWidget*> sections_;
    PanelHeader* header_ = nullptr;
    OutputSection* output_ = nullptr;
    MasterVolumeSection* master_ = nullptr;
    ApplicationsSection* applications_ = nullptr;
    MediaKeyPermissionSection* mediaKeyHint_ = nullptr;
    PanelDisclosure* equalizer_ = nullptr;
    QWidget* equalizerView_ = nullptr;
    QuickPanelListRegion* players_ = nullptr;
    PanelPlayersSection* playersSection_ = nullptr;
    UpdateNoticeSection* updateNotice_ = nullptr;
    SimulatedSoundSection* simulatedSound_ = nullptr;
    OutputGroupsSection* groups_ = nullptr;
    std::unique_ptr<OutputSoundWindowController> soundWindows_;
    PanelFooter* footer_ = nullptr;
    ProductToast* toast_ = nullptr;
    std::unique_ptr<QuickPanelOverflowEqualizer> overflow_;
    bool overflowPresented_ = false;
    std::string presentationRevision_;

    std::optional<std::size_t> lastVisibleCount_;
    std::optional<std::string> lastControllerError_;
    std::string lastMediaFeedbackID_;
    bool lastEqualizerOpen_ = false;
    std::vector<std::string> lastIndependentUIDs_;

    OwnedTimer pendingMeasurement_;
    int measurementPasses_ = 0;
    QuickPanelMeasurements lastMeasurements_;
    OwnedTimer tabRefresh_;
    OwnedTimer safariRead_;
    // Answers of a Safari read started before the latest stop are dropped.
    int taskGeneration_ = 0;
};

}  // namespace tessaly
