/*
 * Works out the wanted order of a volume-sorted list and holds it back until the sliders have come
 * to rest. New inputs go to the group, which computes a target and hands a changed one to its
 * coordinator. The coordinator keeps the newest target, restarts its one timer and, when that
 * fires, stores the order and signals. The rows to show are then arranged by the stored order,
 * which also breaks ties in the next target.
 */
#include "panel/rows/ApplicationVolumeOrdering.h"

#include "foundation/text/Text.h"
#include "model/applications/AudioApplicationSortPolicy.h"

#include <QString>

#include <algorithm>
#include <map>
#include <numeric>

namespace tessaly {

namespace ApplicationVolumeOrdering {

namespace {
// A repeated identifier keeps its first place, because emplace does not overwrite: a, b, a gives a
// 0 and b 1.
std::map<std::string, std::size_t> positions(const std::vector<std::string>& order) {
    std::map<std::string, std::size_t> result;
    for (std::size_t i = 0; i < order.size(); ++i) result.emplace(order[i], i);
    return result;
}
}  // namespace

std::vector<std::string> target(const std::vector<AudioApplication>& items, const std::set<std::string>& pinned,
                                const std::vector<std::string>& current) {
    const auto place = positions(current);
    const auto missing = current.size();
    auto placeOf = [&](const std::string& id) {
        auto found = place.find(id);
        return found == place.end() ? missing : found->second;
    };
    const QCollator collator = text::naturalCollator(QLocale());
    auto before = [&](const AudioApplication& a, const AudioApplication& b) {
        const bool pinnedA = pinned.contains(a.bundleID()), pinnedB = pinned.contains(b.bundleID());
        if (pinnedA != pinnedB) return pinnedA;
        const bool systemA = AudioApplicationSortPolicy::isSystemSoundServer(a.bundleID());
        const bool systemB = AudioApplicationSortPolicy::isSystemSoundServer(b.bundleID());
        if (systemA != systemB) return systemA;
        const float volumeA = a.isMuted() ? 0.f : a.volume(), volumeB = b.isMuted() ? 0.f : b.volume();
        if (volumeA != volumeB) return volumeA > volumeB;
        // Rows of equal volume stay as they stand in `current`, so reaching another row's level
        // does not by itself swap the two. Rows missing from `current` share the place
        // current.size() and fall through to the name.
        const std::size_t placeA = placeOf(a.bundleID()), placeB = placeOf(b.bundleID());
        if (placeA != placeB) return placeA < placeB;
        return collator.compare(QString::fromStdString(a.name()), QString::fromStdString(b.name())) < 0;
    };
    auto sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), before);
    std::vector<std::string> ids;
    ids.reserve(sorted.size());
    for (const auto& application : sorted) ids.push_back(application.bundleID());
    return ids;
}

std::vector<AudioApplication> displayed(const std::vector<AudioApplication>& items,
                                        const std::vector<std::string>& order) {
    const auto place = positions(order);
    std::vector<std::size_t> indices(items.size());
    std::iota(indices.begin(), indices.end(), 0);
    auto placeOf = [&](std::size_t i) {
        auto found = place.find(items[i].bundleID());
        return found == place.end() ? order.size() : found->second;
    };
    // The stable sort keeps unknown rows in their incoming order. Items a, b, c with the order c,
    // a get the places 1, 2, 0 and come out as c, a, b; an identifier without an item adds
    // nothing.
    std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) { return placeOf(a) < placeOf(b); });
    std::vector<AudioApplication> result;
    result.reserve(items.size());
    for (std::size_t i : indices) result.push_back(items[i]);
    return result;
}

}  // namespace ApplicationVolumeOrdering

ApplicationVolumeOrderCoordinator::ApplicationVolumeOrderCoordinator(Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler) {}

ApplicationVolumeOrderCoordinator::~ApplicationVolumeOrderCoordinator() { pending_.cancel(); }

void ApplicationVolumeOrderCoordinator::publish(std::vector<std::string> order) {
    if (order == order_) return;
    // Stored before the signal, so that a slot reading order() sees the new one.
    order_ = std::move(order);
    Q_EMIT orderChanged();
}

void ApplicationVolumeOrderCoordinator::reset(std::vector<std::string> target) {
    pending_.cancel();
    editing_ = false;
    // Copied before `target` is moved away; otherwise a later volumeChanged() would publish an
    // older target over this one.
    latestTarget_ = target;
    publish(std::move(target));
}

void ApplicationVolumeOrderCoordinator::update(std::vector<std::string> target) {
    latestTarget_ = std::move(target);
    schedule();
}

void ApplicationVolumeOrderCoordinator::schedule() {
    pending_.cancel();
    if (editing_) return;
    // Publishes the target as it stands when the timer fires, not as it was when the delay began.
    pending_ = scheduler_.after(delay, [this] {
        if (editing_) return;
        publish(latestTarget_);
    });
}

// Letting go runs the full delay again and so also publishes a target that update() recorded
// during the hold.
void ApplicationVolumeOrderCoordinator::setEditing(bool editing) {
    pending_.cancel();
    editing_ = editing;
    if (!editing) schedule();
}

void ApplicationVolumeOrderCoordinator::volumeChanged() { schedule(); }

void ApplicationVolumeOrderCoordinator::stop() {
    pending_.cancel();
    editing_ = false;
}

ApplicationVolumeOrderingGroup::ApplicationVolumeOrderingGroup(Scheduler& scheduler, QObject* parent)
    : QObject(parent), coordinator_(scheduler) {
    connect(&coordinator_, &ApplicationVolumeOrderCoordinator::orderChanged, this,
            &ApplicationVolumeOrderingGroup::orderChanged);
}

std::vector<std::string> ApplicationVolumeOrderingGroup::target() const {
    if (mode_ == ApplicationSortMode::volume) {
        return ApplicationVolumeOrdering::target(items_, pinned_, coordinator_.order());
    }
    std::vector<std::string> ids;
    for (const auto& application : items_) ids.push_back(application.bundleID());
    return ids;
}

void ApplicationVolumeOrderingGroup::setInputs(std::vector<AudioApplication> items, ApplicationSortMode mode,
                                               std::set<std::string> pinned) {
    // Must be compared before mode_ is overwritten below.
    const bool modeChanged = appeared_ && mode != mode_;
    items_ = std::move(items);
    mode_ = mode;
    pinned_ = std::move(pinned);
    auto wanted = target();
    if (!appeared_ || modeChanged) {
        appeared_ = true;
        lastTarget_ = wanted;
        // The reset stays silent towards the list: rows() already answers with the new order when
        // this call returns.
        QSignalBlocker quiet(coordinator_);
        coordinator_.reset(std::move(wanted));
        return;
    }
    // An unchanged target does not restart the delay, so repeated refreshes cannot keep putting
    // off a pending publish.
    if (wanted == lastTarget_) return;
    lastTarget_ = wanted;
    if (mode_ == ApplicationSortMode::volume) coordinator_.update(std::move(wanted));
}

std::vector<AudioApplication> ApplicationVolumeOrderingGroup::rows() const {
    if (mode_ == ApplicationSortMode::volume && !coordinator_.order().empty()) {
        // Items that arrived since the last publish stand at the end until the next one.
        return ApplicationVolumeOrdering::displayed(items_, coordinator_.order());
    }
    return items_;
}

void ApplicationVolumeOrderingGroup::editingChanged(bool editing) {
    if (mode_ == ApplicationSortMode::volume) coordinator_.setEditing(editing);
}

void ApplicationVolumeOrderingGroup::volumeChanged() {
    if (mode_ == ApplicationSortMode::volume) coordinator_.volumeChanged();
}

// The stored order survives and still breaks ties when the next setInputs() resets the
// coordinator.
void ApplicationVolumeOrderingGroup::disappear() {
    coordinator_.stop();
    appeared_ = false;
}

}  // namespace tessaly
