/*
 * Keeps a column of card surfaces in step with the players of the displayed audio state. refresh()
 * compares the wanted players with the entries, in order, calls rebuild() when they differ, and
 * then shows or hides each surface. A player's changed signal leads back to refresh(); its
 * destruction first removes its entry and surface. The start of playback runs apart from this, as
 * a scheduler task that panelShown() queues and the destructor cancels.
 */
#include "panel/sections/PanelPlayersSection.h"

#include "panel/DisplayedAudio.h"
#include "panel/VolumeMenuModel.h"
#include "panel/visual/PanelGlassCard.h"

#include <QVBoxLayout>

#include <algorithm>

namespace tessaly {

PanelPlayersSection::PanelPlayersSection(VolumeMenuModel& model, Scheduler& scheduler, MediaPlaybackCardFactory cards,
                                         QWidget* parent)
    : QWidget(parent), model_(model), scheduler_(scheduler), cards_(std::move(cards)) {
    setObjectName(QStringLiteral("players"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    refresh();
}

PanelPlayersSection::~PanelPlayersSection() { startTask_.cancel(); }

std::vector<PanelMediaPlayback*> PanelPlayersSection::players() const {
    return model_.displayed().players();
}

void PanelPlayersSection::rebuild(const std::vector<PanelMediaPlayback*>& players) {
    for (auto& entry : entries_) {
        // The player may live on after a rebuild. Left connected, it would call refresh() once
        // more per change for each rebuild it survived.
        if (entry.player) disconnect(entry.player, nullptr, this, nullptr);
        delete entry.surface;
    }
    entries_.clear();
    for (auto* player : players) {
        auto* surface = new PanelGlassCard(this);
        auto* layout = new QVBoxLayout(surface);
        layout->setContentsMargins(PanelGlassCard::shadowMargins());
        layout->setSpacing(0);
        QWidget* card = cards_ ? cards_(*player, surface) : nullptr;
        if (card) layout->addWidget(card);
        column_->addWidget(surface);
        entries_.push_back({player, surface, card});
        connect(player, &PanelMediaPlayback::changed, this, &PanelPlayersSection::refresh);
        // A card never outlives its player: the demonstration replaces its players with its state.
        connect(player, &QObject::destroyed, this, [this, surface] {
            // The surface identifies the entry, since Qt clears a QPointer before its object emits
            // destroyed.
            auto gone = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.surface == surface; });
            if (gone == entries_.end()) return;
            entries_.erase(gone);
            delete surface;
            refresh();
        });
    }
}

void PanelPlayersSection::refresh() {
    const auto wanted = players();
    const bool same = wanted.size() == entries_.size() &&
                      std::equal(wanted.begin(), wanted.end(), entries_.begin(),
                                 [](PanelMediaPlayback* player, const Entry& entry) { return player == entry.player.data(); });
    if (!same) rebuild(wanted);

    const DisplayedAudio& audio = model_.displayed();
    std::size_t shown = 0;
    for (const auto& entry : entries_) {
        // An entry has no card when the factory is empty or returned null; its surface then stays
        // hidden.
        const bool visible = entry.card && entry.player && audio.showsPlayer(*entry.player);
        entry.surface->setVisible(visible);
        if (visible) ++shown;
    }
    if (shown != lastShown_) {
        // Stored before the signal, so a slot that reads shownCards() gets the new count.
        lastShown_ = shown;
        Q_EMIT shownCardsChanged();
    }
}

std::size_t PanelPlayersSection::shownCards() const { return lastShown_; }

QWidget* PanelPlayersSection::card(const PanelMediaPlayback& player) const {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.player.data() == &player; });
    return found == entries_.end() ? nullptr : found->card;
}

void PanelPlayersSection::panelShown() {
    // Showing the panel again before the start has run leaves one pending start, not two.
    startTask_.cancel();
    startTask_ = scheduler_.after(Duration::zero(), [this] { model_.mediaPlayback().start(); });
}

}  // namespace tessaly
