/*
 * Decides which sections the panel shows, in what order, and how it reacts to measured heights.
 * planInputs() reads the menu model into plain flags, and panelSectionPlan() turns them into an
 * ordered list without touching the model. decideMeasurements() works apart from these on the
 * heights of a panel already laid out, and returns a request to detach the equaliser, new list
 * heights, both or neither.
 */
#include "panel/menu/PanelSectionPlan.h"

#include "model/tone/ToneEqualizerStore.h"
#include "panel/DisplayedAudio.h"
#include "panel/PanelAudioSource.h"
#include "panel/VolumeMenuModel.h"
#include "panel/sections/IndependentOutputValues.h"
#include "panel/sections/PanelSectionValues.h"

#include <algorithm>

namespace tessaly {

bool PanelSectionPlan::has(PanelSectionKind kind) const {
    return std::any_of(sections.begin(), sections.end(), [kind](const PlannedSection& s) { return s.kind == kind; });
}

std::vector<PanelSectionKind> PanelSectionPlan::kinds() const {
    std::vector<PanelSectionKind> result;
    result.reserve(sections.size());
    for (const auto& section : sections) result.push_back(section.kind);
    return result;
}

PanelSectionPlan panelSectionPlan(const PanelPlanInputs& in) {
    constexpr double dimmedOpacity = 0.55;
    // Also the pattern for the master card: with inactive controls both are disabled and drawn at
    // 0.55.
    const PlannedSection controlCard{PanelSectionKind::outputCard, in.controlsActive ? 1.0 : dimmedOpacity,
                                     in.controlsActive};
    PanelSectionPlan plan;
    plan.equalizerOpen = in.equalizerOpen;
    auto& s = plan.sections;
    s.push_back({PanelSectionKind::header});
    if (in.simulatedSoundSystem) s.push_back({PanelSectionKind::simulatedSoundNotice});
    // Groups replace the output, master, applications and unsupported cards as a whole.
    if (in.hasIndependentOutputs) {
        s.push_back({PanelSectionKind::groups});
    } else {
        s.push_back(controlCard);
        if (in.supportsVolume) {
            s.push_back({PanelSectionKind::masterCard, controlCard.opacity, controlCard.enabled});
            if (in.hasVisibleApplications || in.hasSupplementalBrowsers) s.push_back({PanelSectionKind::applicationsCard});
        } else {
            s.push_back({PanelSectionKind::unsupportedCard});
        }
    }
    // Planned even while the equaliser is closed; plan.equalizerOpen carries that state
    // separately.
    if (in.panelVisible && !in.detachedEqualizer) s.push_back({PanelSectionKind::equalizer});
    if (in.mediaKeyHintVisible) s.push_back({PanelSectionKind::mediaKeyHint});
    s.push_back({PanelSectionKind::players});
    if (in.showsUpdateNotice) s.push_back({PanelSectionKind::updateNotice});
    s.push_back({PanelSectionKind::footer});
    return plan;
}

PanelPlanInputs planInputs(VolumeMenuModel& panel, std::size_t playerCards, bool showsUpdateNotice) {
    PanelPlanInputs in;
    in.hasIndependentOutputs = !displayedOutputGroups(panel).empty();
    in.simulatedSoundSystem = panel.displayed().simulatedSoundSystem();
    in.controlsActive = panel.controlsActive();
    in.supportsVolume = panel.supportsVolume();
    in.hasVisibleApplications = !panel.visibleApplications().empty();
    in.hasSupplementalBrowsers = !panel.supplementalBrowsers().empty();
    in.mediaKeyHintVisible = mediaKeyHintVisible(panel);
    in.playerCards = playerCards;
    in.showsUpdateNotice = showsUpdateNotice;
    in.panelVisible = panel.audio().isQuickPanelVisible();
    in.detachedEqualizer = panel.detachedEqualizer();
    // The equaliser's store is asked for its state only if the panel shows one.
    in.equalizerOpen = panel.showsEqualizer() && panel.displayedEqualizer().enabled();
    return in;
}

MeasurementDecision decideMeasurements(const QuickPanelMeasurements& m, double maximumMenuHeight, bool equalizerOpen,
                                       bool detachedEqualizer, const QuickPanelHeightPolicy::Heights& current) {
    MeasurementDecision decision;
    // Written as a negation so that NaN is turned away together with zero and negative totals.
    if (!(m.total > 0)) return decision;
    double visibleSum = 0;
    int withRows = 0;
    for (const auto& [id, region] : m.regions) {
        visibleSum += region.visible;
        if (region.desired > 0) ++withRows;
    }
    // The height outside the lists: a total of 600 with lists showing 100 and 150 leaves 350. With
    // rows in both, the equaliser is detached if the maximum is below 350 plus twice
    // minimumListHeight.
    const double fixed = std::max(0.0, m.total - visibleSum);
    if (equalizerOpen && !detachedEqualizer && maximumMenuHeight < fixed + minimumListHeight * withRows)
        decision.detachEqualizer = true;
    auto limits = QuickPanelHeightPolicy::limitsFor(m, maximumMenuHeight);
    // Heights equal to the current ones are left out, so measuring an unchanged layout again asks
    // for nothing new.
    if (limits && *limits != current) decision.regionHeights = std::move(limits);
    return decision;
}

}  // namespace tessaly
