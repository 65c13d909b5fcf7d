#pragma once

#include "design/controls/Binding.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

class QButtonGroup;

namespace tessaly {

// A row of exclusive, checkable segments 500 × 24 points (Qt has no segmented control): each
// segment as wide as its title plus 24 points, scaled so that they fill the row, with its title
// as tool tip. A click, Space or Enter on a segment, the arrow, Home and End keys while a segment
// has the focus, stepSelection() and a screen reader's press of a segment emit segmentClicked;
// selectSegment() (showing the host's selection) emits nothing. Tab reaches the selected segment
// alone, as in a tab bar. Screen readers see a page tab list of page tabs, the selected one
// marked. Disabled with its parent, so that a click then changes nothing. Main thread.
class SettingsSegmentedControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int totalWidth = 500;
    static constexpr int height = 24;
    static constexpr qreal titlePadding = 24;

    explicit SettingsSegmentedControl(QWidget* parent = nullptr);

    // Sets the titles; a changed title resizes every segment, unchanged ones resize nothing.
    void setTitles(const std::vector<QString>& titles);
    int count() const { return int(segments_.size()); }
    QString title(int index) const;
    QAbstractButton* segment(int index) const { return segments_.at(std::size_t(index)); }
    // How many times the segments were sized (tests).
    int widthConfigurations() const { return widthConfigurations_; }

    // -1 when none is selected.
    int selectedSegment() const;
    void selectSegment(int index);
    // Chooses the segment `delta` places from the selected one, wrapping around, as a click on it
    // would; the focus follows when a segment had it.
    void stepSelection(int delta);

    // Segment widths for titles of these drawn widths: (width + 24) × 500 / total, rounded so
    // that they add up to exactly 500. Empty for no titles.
    static std::vector<int> segmentWidths(const std::vector<qreal>& titleWidths);

    QSize sizeHint() const override { return {totalWidth, height}; }

Q_SIGNALS:
    void segmentClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void configureWidths();
    void selectionShown();

    std::vector<QAbstractButton*> segments_;
    QButtonGroup* group_;
    int widthConfigurations_ = 0;
};

// The settings window's tab picker over any selection type with equality: shows the segment of
// the first tab whose value equals the binding's (segment 0 when none does, without writing the
// binding) and writes a tab's value through the binding when the user clicks its segment. The
// host calls update() after each change of its selection or of the titles (a new language).
template <typename Selection>
class SettingsTabPicker {
public:
    using Tab = std::pair<Selection, QString>;

    SettingsTabPicker(Binding<Selection> selection, std::vector<Tab> tabs, QWidget* parent = nullptr)
        : control_(new SettingsSegmentedControl(parent)), selection_(std::move(selection)), tabs_(std::move(tabs)) {
        clicks_ = QObject::connect(control_, &SettingsSegmentedControl::segmentClicked, control_, [this](int index) {
            if (index < 0 || std::size_t(index) >= tabs_.size()) return;
            selection_.set(tabs_[std::size_t(index)].first);
            update();
        });
        update();
    }
    ~SettingsTabPicker() { QObject::disconnect(clicks_); }

    SettingsTabPicker(const SettingsTabPicker&) = delete;
    SettingsTabPicker& operator=(const SettingsTabPicker&) = delete;

    SettingsSegmentedControl* widget() const { return control_; }

    // New titles for the same tabs (their number is fixed).
    void setTitles(const std::vector<QString>& titles) {
        for (std::size_t index = 0; index < tabs_.size() && index < titles.size(); ++index) tabs_[index].second = titles[index];
        update();
    }

    void update() {
        if (!control_) return;
        std::vector<QString> titles;
        for (const auto& tab : tabs_) titles.push_back(tab.second);
        control_->setTitles(titles);
        const Selection current = selection_.get();
        int selected = 0;
        for (std::size_t index = 0; index < tabs_.size(); ++index) {
            if (tabs_[index].first == current) {
                selected = int(index);
                break;
            }
        }
        control_->selectSegment(selected);
    }

private:
    QPointer<SettingsSegmentedControl> control_;
    QMetaObject::Connection clicks_;
    Binding<Selection> selection_;
    std::vector<Tab> tabs_;
};

}  // namespace tessaly
