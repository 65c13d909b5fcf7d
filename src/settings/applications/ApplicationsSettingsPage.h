#pragma once

#include "design/controls/ProductSymbolButton.h"
#include "foundation/concurrency/Scheduler.h"
#include "settings/applications/ApplicationsSettingsRules.h"
#include "settings/applications/ManagedApplicationSources.h"
#include "settings/kit/SettingsScroll.h"

#include <QAbstractButton>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tessaly {

class ApplicationSearchField;
class ApplicationListControls;
class ApplicationRouteControls;
class EqualizerStoreControls;
class ProductLabel;
class PublishedOutputState;
class SettingsSection;
class SettingsSliderRow;
class ToneEqualizerStore;
struct SettingsKit;

// The Applications tab's state that outlives the tab (the settings window's): the list's search
// text and the Sound tab's request to scroll to the application tone list.
struct ApplicationsPageState {
    std::string& search;
    bool& scrollToToneList;
};

// A borderless button showing one symbol, orange or in the primary colour, dimmed while disabled.
class ApplicationRowButton final : public ProductSymbolButton {
    Q_OBJECT
public:
    explicit ApplicationRowButton(QWidget* parent = nullptr);
    void show(const ApplicationsSettingsRules::RowButtons::Button& look);
    bool isOrange() const { return orange_; }

private:
    bool orange_ = false;
};

// The Applications tab: "按应用分配输出设备" (its header switch routes applications to their own
// outputs), "预设声音规则" (first volume, muting new applications), the silent-application
// hiding pickers and "应用管理": the anchor "application-tone-list", the search field above 10
// applications (or in demonstration mode), and one row per listed application with its tone
// picker and mute, pin and hide buttons. Nothing is kept but the rows on screen: the list is
// computed afresh from the source at each announced change and the rows are rebuilt when what
// they show changed. Each time the page comes on screen with a scroll request set, it waits one
// turn of the scheduler, scrolls the anchor to the top at once and clears the request.
// Main thread.
class ApplicationsSettingsPage : public SettingsScroll {
    Q_OBJECT
public:
    ApplicationsSettingsPage(const PublishedOutputState& outputs, ApplicationListControls& applications,
                             ApplicationRouteControls& routes,
                             EqualizerStoreControls& equalizers,
                             ApplicationsDemonstration demonstration,
                             ApplicationsPageState state, Scheduler& scheduler, const SettingsKit& kit,
                             QWidget* parent = nullptr);
    ~ApplicationsSettingsPage() override;

    // The list shown now.
    std::vector<KnownAudioApplication> managedApplications() const;

    SettingsSection* routingCard() const { return routing_; }
    SettingsSliderRow* firstVolumeSlider() const { return firstVolume_; }
    QWidget* toneListAnchor() const { return anchor_; }
    ApplicationSearchField* searchField() const { return searchField_; }
    // The rows shown, in order, and the line shown instead of them.
    struct Row {
        std::string bundleID;
        QWidget* widget;
        ApplicationRowButton* mute;
        ApplicationRowButton* pin;
        ApplicationRowButton* hide;
    };
    const std::vector<Row>& rows() const { return rows_; }
    ProductLabel* emptyLine() const { return emptyLine_; }

    // Shows the sources again: the bound controls, the condition picker's state, the count
    // handler, the search field and the list.
    void showSource();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct RowState {
        KnownAudioApplication application;
        ApplicationsSettingsRules::RowButtons buttons;
        bool operator==(const RowState& other) const;
    };
    void showList();
    void rebuildRows(const std::vector<RowState>& states);
    void scrollToToneList();

    ApplicationListControls& applications_;
    ManagedApplicationSources sources_;
    ApplicationsPageState state_;
    Scheduler& scheduler_;
    SettingsSection* routing_;
    SettingsSliderRow* firstVolume_;
    QWidget* exitCondition_;
    QWidget* anchor_;
    ApplicationSearchField* searchField_;
    QWidget* listArea_;
    QVBoxLayout* list_;
    ProductLabel* emptyLine_ = nullptr;
    std::vector<Row> rows_;
    std::vector<RowState> shownRows_;
    std::optional<std::size_t> lastSourceCount_;
    OwnedTimer scrollTurn_;
};

}  // namespace tessaly
