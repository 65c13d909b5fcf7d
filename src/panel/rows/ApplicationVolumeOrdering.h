#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "model/applications/ApplicationSortMode.h"
#include "model/applications/AudioApplication.h"

#include <QObject>

#include <set>
#include <string>
#include <vector>

namespace tessaly {

// The order of a volume-sorted list as it is shown. Sorting by volume would move a row away from
// under the pointer while its slider moves, so the shown order changes only once no slider of
// the list is held and 0.45 s have passed quietly since the last change; name and custom orders
// are shown as they come. Main thread only.
namespace ApplicationVolumeOrdering {

// The wanted order of the volume mode, as bundle identifiers: pinned rows first; then the system
// sound server; then louder first (a muted row counts as 0); then the place in `current` (rows
// not in it after those that are); then by name, digit runs compared by value.
std::vector<std::string> target(const std::vector<AudioApplication>& items, const std::set<std::string>& pinned,
                                const std::vector<std::string>& current);
// `items` in the order of `order`, followed by the rows `order` does not know, as they come.
std::vector<AudioApplication> displayed(const std::vector<AudioApplication>& items,
                                        const std::vector<std::string>& order);

}  // namespace ApplicationVolumeOrdering

// Publishes the shown order of one list: at once on reset, else 0.45 s after the latest change
// while no slider is held. One per list; it lives as long as the list's output stays the same.
// Main thread (the scheduler's thread).
class ApplicationVolumeOrderCoordinator final : public QObject {
    Q_OBJECT

public:
    static constexpr Duration delay = std::chrono::milliseconds(450);

    explicit ApplicationVolumeOrderCoordinator(Scheduler& scheduler, QObject* parent = nullptr);
    ~ApplicationVolumeOrderCoordinator() override;

    const std::vector<std::string>& order() const { return order_; }
    bool isEditing() const { return editing_; }
    bool isPending() const { return pending_.isActive(); }

    // Cancels a pending publish, ends editing and shows `target` at once.
    void reset(std::vector<std::string> target);
    // Records the newest wanted order and, unless a slider is held, publishes it after the delay.
    void update(std::vector<std::string> target);
    // A slider of the list was taken (true) or let go (false); letting go starts the delay.
    void setEditing(bool editing);
    // Some row's volume changed: the delay starts again (unless a slider is held).
    void volumeChanged();
    // The list went away: nothing will be published.
    void stop();

Q_SIGNALS:
    void orderChanged();

private:
    void schedule();
    void publish(std::vector<std::string> order);

    Scheduler& scheduler_;
    std::vector<std::string> order_;
    std::vector<std::string> latestTarget_;
    bool editing_ = false;
    OwnedTimer pending_;
};

// The ordering of one list: holds the items, mode and pins it was last given, feeds its
// coordinator, and answers the rows to show. The list's gestures reach it through
// editingChanged() and volumeChanged(). Main thread.
class ApplicationVolumeOrderingGroup final : public QObject {
    Q_OBJECT

public:
    explicit ApplicationVolumeOrderingGroup(Scheduler& scheduler, QObject* parent = nullptr);

    // The list's new inputs. The first call, and a change of mode, apply the order at once; in the
    // volume mode a changed target waits for the coordinator.
    void setInputs(std::vector<AudioApplication> items, ApplicationSortMode mode, std::set<std::string> pinned);
    // The rows to show: the coordinator's order in the volume mode, else the items as they came.
    std::vector<AudioApplication> rows() const;
    ApplicationSortMode mode() const { return mode_; }
    std::vector<std::string> target() const;

    void editingChanged(bool editing);
    void volumeChanged();
    // The list disappears: a pending publish is dropped.
    void disappear();

    ApplicationVolumeOrderCoordinator& coordinator() { return coordinator_; }

Q_SIGNALS:
    // The shown order changed on its own (a delayed publish); the list moves its rows.
    void orderChanged();

private:
    ApplicationVolumeOrderCoordinator coordinator_;
    std::vector<AudioApplication> items_;
    ApplicationSortMode mode_ = ApplicationSortMode::name;
    std::set<std::string> pinned_;
    std::vector<std::string> lastTarget_;
    bool appeared_ = false;
};

}  // namespace tessaly
