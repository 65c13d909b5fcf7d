#pragma once

#include "panel/sections/ApplicationsSection.h"
#include "panel/sections/IndependentOutputSection.h"
#include "panel/sections/OutputSection.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tessaly {

class ApplicationOutputDragSession;
class ApplicationOutputDropTarget;
class MasterVolumeSection;
class PanelGlassCard;
class UnsupportedSection;

// The panel's middle while some output plays applications of its own: one card for the default
// output (its output row and picker, the master volume or the unsupported notice, and its
// applications) and one per independent output (its volume row and, when it plays some, its
// applications) or virtual output the desktop sends applications to (its name and its
// applications), in the controller's order. Each card is a drop target for application rows. A
// card is made when its output appears and kept, updated in place, while the output stays listed
// (by its audio object); it goes with the output. Main thread only.
class OutputGroupsSection final : public QWidget {
    Q_OBJECT
public:
    struct Parts {
        ApplicationOutputDragSession& dragSession;
        OutputPickerFactory outputPicker{};
        ApplicationListFactory applicationList{};
        IndependentOutputSection::ShowSound showSound{};
    };

    OutputGroupsSection(PanelSectionContext& context, Parts parts, QWidget* parent = nullptr);
    ~OutputGroupsSection() override;

    void refresh();

    // The cards top to bottom, the default output's first.
    std::vector<QWidget*> cards() const;
    // The drop target of the card of `uid` (none: the default output's card); null when none.
    ApplicationOutputDropTarget* dropTarget(const std::optional<std::string>& uid) const;
    IndependentOutputSection* outputSection(const std::string& uid) const;
    // The applications of the card of `uid` (none: the default output's); null when none.
    ApplicationsSection* applications(const std::optional<std::string>& uid) const;
    OutputSection* defaultOutput() const { return output_; }
    MasterVolumeSection* master() const { return master_; }

private:
    struct OutputCard;
    std::unique_ptr<OutputCard> makeCard(const AudioOutputDeviceInfo& device);

    PanelSectionContext& context_;
    Parts parts_;
    QVBoxLayout* column_;
    PanelGlassCard* defaultCard_;
    OutputSection* output_;
    MasterVolumeSection* master_;
    QWidget* unsupported_;
    ApplicationsSection* defaultApplications_;
    ApplicationOutputDropTarget* defaultDrop_;
    std::vector<std::unique_ptr<OutputCard>> outputs_;
};

}  // namespace tessaly
