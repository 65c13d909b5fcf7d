#pragma once

#include "panel/visual/QuickPanelHeightPolicy.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class VolumeMenuModel;

// The sections of the quick panel's column, top to bottom.
enum class PanelSectionKind {
    header,
    simulatedSoundNotice,
    outputCard,
    masterCard,
    applicationsCard,
    unsupportedCard,
    groups,
    equalizer,
    mediaKeyHint,
    players,
    updateNotice,
    footer,
};

// One section as the column shows it: dimmed sections are drawn at 0.55 and take no input.
struct PlannedSection {
    PanelSectionKind kind;
    double opacity = 1.0;
    bool enabled = true;
    friend bool operator==(const PlannedSection&, const PlannedSection&) = default;
};

// What decides the column; read from the panel by planInputs().
struct PanelPlanInputs {
    bool hasIndependentOutputs = false;
    // The sound system is simulated: its devices and applications are not the user's.
    bool simulatedSoundSystem = false;
    bool controlsActive = true;
    bool supportsVolume = true;
    bool hasVisibleApplications = false;
    bool hasSupplementalBrowsers = false;
    bool mediaKeyHintVisible = false;
    std::size_t playerCards = 0;
    bool showsUpdateNotice = false;
    // The inline equaliser has a place only while the panel is shown and the equaliser is not in
    // its own window.
    bool panelVisible = false;
    bool detachedEqualizer = false;
    // Open: shown and its store enabled.
    bool equalizerOpen = false;
    friend bool operator==(const PanelPlanInputs&, const PanelPlanInputs&) = default;
};

struct PanelSectionPlan {
    std::vector<PlannedSection> sections;
    bool equalizerOpen = false;
    bool has(PanelSectionKind kind) const;
    std::vector<PanelSectionKind> kinds() const;
    friend bool operator==(const PanelSectionPlan&, const PanelSectionPlan&) = default;
};

// The column as a pure function of its inputs. The players region stays in the column when it
// holds no card (it takes no height then); the equaliser keeps a zero-height place while closed.
PanelSectionPlan panelSectionPlan(const PanelPlanInputs& inputs);
// The panel's inputs now. Main thread.
PanelPlanInputs planInputs(VolumeMenuModel& panel, std::size_t playerCards, bool showsUpdateNotice);

// The main menu's answer to the combined measurements of the column and its list regions.
struct MeasurementDecision {
    // Move the open, attached equaliser into its own window.
    bool detachEqualizer = false;
    // New region limits; none when they stay as they are.
    std::optional<QuickPanelHeightPolicy::Heights> regionHeights{};
    bool changesSomething() const { return detachEqualizer || regionHeights.has_value(); }
};

// Each list with rows keeps at least this much height beside the attached equaliser.
inline constexpr double minimumListHeight = 72;

// A report with no positive total changes nothing. The fixed height is the total less the visible
// heights of the regions; an open attached equaliser detaches when the fixed height and 72 points
// for every region with rows exceed the maximum. The limits use that fixed height even when the
// equaliser has just detached (the next measurement, taken without it, corrects them).
MeasurementDecision decideMeasurements(const QuickPanelMeasurements& measurements, double maximumMenuHeight,
                                       bool equalizerOpen, bool detachedEqualizer,
                                       const QuickPanelHeightPolicy::Heights& currentRegionHeights);

}  // namespace tessaly
