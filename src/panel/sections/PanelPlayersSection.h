#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "panel/PanelServices.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace tessaly {

class VolumeMenuModel;

// The quick panel's media cards, each on its own card surface, made by `cards`: one for each player
// of the displayed audio state, shown while that state shows it. The cards are made once per player
// and shown or hidden in place. Starting the panel's player is the column's: start() on the
// scheduler's next turn after the panel comes on screen (the model stops and starts it when the
// demonstration setting changes). The panel never stops it when it leaves the screen.
//
// Main thread only.
class PanelPlayersSection final : public QWidget {
    Q_OBJECT

public:
    PanelPlayersSection(VolumeMenuModel& model, Scheduler& scheduler, MediaPlaybackCardFactory cards,
                        QWidget* parent = nullptr);
    ~PanelPlayersSection() override;

    // The cards shown now.
    std::size_t shownCards() const;
    // The card of `player`, when one was made.
    QWidget* card(const PanelMediaPlayback& player) const;

    // Brings the cards up to the model (also done at each change a player reports).
    void refresh();
    // The panel came on screen.
    void panelShown();

Q_SIGNALS:
    // Cards were shown or hidden.
    void shownCardsChanged();

private:
    struct Entry {
        QPointer<PanelMediaPlayback> player;
        QWidget* surface;
        QWidget* card;
    };
    std::vector<PanelMediaPlayback*> players() const;
    void rebuild(const std::vector<PanelMediaPlayback*>& players);

    VolumeMenuModel& model_;
    Scheduler& scheduler_;
    MediaPlaybackCardFactory cards_;
    QVBoxLayout* column_ = nullptr;
    std::vector<Entry> entries_;
    std::size_t lastShown_ = 0;
    OwnedTimer startTask_;
};

}  // namespace tessaly
