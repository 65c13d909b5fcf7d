#pragma once

#include "browser/views/BrowserTabVolumeValues.h"
#include "panel/BrowserTabViewFactory.h"

#include <QAbstractButton>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class BrowserLocalBridge;
class PanelDigitsLabel;
class PanelElidedLabel;
class PanelVolumeSlider;
class QuickPanelNameHelpModifier;

// One tab's row: the title button (which also covers the gutter to its leading side and shows the
// crossed-out speaker there while the tab is effectively muted), the volume slider, the
// percentage and a 24-point filler where an application row has its menu. Main thread.
class BrowserTabRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int gutter = 24;
    static constexpr int titleWidth = 82;

    BrowserTabRow(Scheduler& scheduler, QWidget* parent = nullptr);

    void setEntry(const BrowserTabEntry& entry);
    const BrowserTabEntry& entry() const { return entry_; }
    const BrowserTabVolumeValues::Row& values() const { return values_; }

    QAbstractButton* titleButton() const { return titleButton_; }
    PanelElidedLabel* title() const { return title_; }
    PanelVolumeSlider* slider() const { return slider_; }
    PanelDigitsLabel* percentage() const { return percent_; }
    QuickPanelNameHelpModifier* nameHelp() const { return nameHelp_; }

Q_SIGNALS:
    void muteClicked();
    void volumeEdited(double value);
    void editingChanged(bool editing);

private:
    Scheduler& scheduler_;
    BrowserTabEntry entry_;
    BrowserTabVolumeValues::Row values_;
    QAbstractButton* titleButton_;
    PanelElidedLabel* title_;
    PanelVolumeSlider* slider_;
    PanelDigitsLabel* percent_;
    QuickPanelNameHelpModifier* nameHelp_ = nullptr;
};

// The audible tabs of one browser in the quick panel, under that browser's row: one row per tab,
// keyed by the entry's id and updated in place (a slider is never rebuilt while it is held), and
// in the gutter an elbow line to each audible row. It watches the tab controller it is given and
// the loopback bridge, and passes their new failures (those after it was built) to `feedback`.
// Every slider value calls `volumeChanged`, then commands the tab: muted exactly at 0. Main thread.
class BrowserTabVolumeView final : public BrowserTabListView {
    Q_OBJECT
public:
    // `bridge` may be null (no bridge error to pass on).
    BrowserTabVolumeView(BrowserTabListArguments arguments, BrowserLocalBridge* bridge, QWidget* parent = nullptr);
    ~BrowserTabVolumeView() override;

    void setControlsEnabled(bool enabled) override;
    BrowserTabSource& tabs() const override { return arguments_.tabs; }
    int tabCount() const override { return static_cast<int>(order_.size()); }

    // The rows in display order.
    std::vector<BrowserTabRow*> rows() const;
    // Reads the controller again (it is also read at every change it announces).
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeRows();
    bool isHeld() const;
    std::optional<BrowserTabEntry> current(const std::string& id) const;
    void observeFailures();

    BrowserTabListArguments arguments_;
    QPointer<BrowserLocalBridge> bridge_;
    bool controlsEnabled_ = true;
    std::map<std::string, BrowserTabRow*> rows_;
    std::vector<std::string> order_;
    std::vector<BrowserTabEntry> shown_;
    std::string lastErrorID_;
    std::optional<std::string> lastBridgeError_;
    bool structureWaiting_ = false;
};

}  // namespace tessaly
