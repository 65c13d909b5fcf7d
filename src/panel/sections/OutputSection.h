#pragma once

#include "panel/visual/PanelMotion.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessaly {

class PanelDisclosure;
class PanelElidedLabel;
class PanelPartsLabel;
class PanelSymbolView;
class ProductLabel;
class QuickPanelListRegion;
struct PanelSectionContext;

// What the output section hands its device picker at every refresh.
struct OutputPickerArguments {
    bool showBluetoothConnections = true;
    bool isExpanded = false;
    std::optional<double> maximumHeight{};
    bool reportsSize = false;
    // Takes the step that carries out a choice; runs it once the picker has collapsed.
    std::function<void(std::function<void()> step)> selectAfterCollapse{};
    // After a device was hidden from the picker.
    std::function<void()> didHideDevice{};
};

// The output picker inside the output section's disclosure. Built once; takes new arguments at
// every refresh.
class OutputPickerView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setArguments(const OutputPickerArguments& arguments) = 0;
};

using OutputPickerFactory = std::function<OutputPickerView*(PanelSectionContext& context, QWidget* parent)>;

// The output row: the current output's icon, name (cut at the tail, whole as hover help), the
// "默认" badge while other outputs play applications, its detail line and a chevron; a click opens
// or closes the picker below it. A choice in the picker first collapses the picker and is carried
// out only when the collapse has ended, and only if no newer choice came meanwhile.
class OutputSection final : public QWidget {
    Q_OBJECT
public:
    OutputSection(PanelSectionContext& context, OutputPickerFactory pickerFactory = {}, QWidget* parent = nullptr);
    ~OutputSection() override;

    void refresh();
    // Collapses the picker, then runs `action` unless a newer request came in meanwhile.
    void selectOutputAfterCollapsing(std::function<void()> action);

    QAbstractButton* row() const { return row_; }
    PanelDisclosure* disclosure() const { return disclosure_; }
    OutputPickerView* picker() const { return picker_; }
    PanelSymbolView* icon() const { return icon_; }
    PanelSymbolView* chevron() const { return chevron_; }
    QWidget* badge() const { return badge_; }
    QString shownName() const;
    QString shownDetail() const;
    PanelPartsLabel* detailLabel() const { return detail_; }

private:
    void toggle();
    void showExpanded(bool expanded, std::function<void()> completion = {});
    OutputPickerArguments pickerArguments();

    PanelSectionContext& context_;
    QAbstractButton* row_;
    PanelSymbolView* icon_;
    PanelElidedLabel* name_;
    QWidget* badge_;
    PanelPartsLabel* detail_;
    PanelSymbolView* chevron_;
    PanelDisclosure* disclosure_;
    OutputPickerView* picker_;
    PanelAnimator chevronMotion_;
};

}  // namespace tessaly
