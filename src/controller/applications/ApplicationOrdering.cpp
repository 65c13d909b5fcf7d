/*
 * Both sorts work alike: they build one key per element, stably sort a list of indices by those
 * keys, then move the elements into a new vector in that order, so no comparison converts a name
 * or searches the custom order again. Keys and elements share an index, so neither may be
 * reordered before the move. The signature sorts pointers instead and leaves its input as it was.
 */
#include "controller/applications/ApplicationOrdering.h"

#include "foundation/text/Text.h"
#include "model/applications/AudioApplicationSortPolicy.h"

#include <QCollator>
#include <QString>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <numeric>

namespace tessaly::ApplicationOrdering {
namespace {

// What the comparison needs of one row, worked out once per sort.
struct SortKey {
    // The largest value stands for a row the custom order does not list. Two such rows tie here
    // and are told apart by name.
    std::size_t customPosition = std::numeric_limits<std::size_t>::max();
    bool pinned = false;
    bool soundServer = false;
    float effectiveVolume = 0;
    QString name;
};

// An empty custom order counts as none at all: the rows then fall through to pinned, sound server
// and name, as in name mode.
bool usesCustomOrder(const Rule& rule) {
    return rule.mode == ApplicationSortMode::custom && !rule.customOrder.empty();
}

SortKey keyOf(const AudioApplication& row, const Rule& rule) {
    SortKey key;
    if (usesCustomOrder(rule)) {
        // The search stops at the first match, so an identifier listed twice keeps its earlier
        // place. With the order [b, a], b gets 0, a gets 1 and c keeps the maximum.
        const auto found = std::find(rule.customOrder.begin(), rule.customOrder.end(), row.bundleID());
        if (found != rule.customOrder.end()) key.customPosition = static_cast<std::size_t>(found - rule.customOrder.begin());
    }
    key.pinned = rule.pinned.contains(row.bundleID());
    key.soundServer = AudioApplicationSortPolicy::isSystemSoundServer(row.bundleID());
    // A row muted at 0.8 counts as 0 and so comes after an audible one at 0.1 in volume mode.
    key.effectiveVolume = row.isMuted() ? 0.0f : row.volume();
    key.name = QString::fromStdString(row.name());
    return key;
}

bool keyBefore(const SortKey& a, const SortKey& b, const Rule& rule, const QCollator& collator) {
    if (usesCustomOrder(rule)) {
        if (a.customPosition != b.customPosition) return a.customPosition < b.customPosition;
        return collator.compare(a.name, b.name) < 0;
    }
    // Each test decides only when the two rows differ in it. Returning a's own flag then puts the
    // row that has it first.
    if (a.pinned != b.pinned) return a.pinned;
    if (a.soundServer != b.soundServer) return a.soundServer;
    if (rule.mode == ApplicationSortMode::volume && a.effectiveVolume != b.effectiveVolume) {
        return a.effectiveVolume > b.effectiveVolume;
    }
    return collator.compare(a.name, b.name) < 0;
}

}  // namespace

void sort(std::vector<AudioApplication>& rows, const Rule& rule) {
    const QCollator collator = text::naturalCollator(rule.locale);
    std::vector<SortKey> keys;
    keys.reserve(rows.size());
    for (const AudioApplication& row : rows) keys.push_back(keyOf(row, rule));
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keyBefore(keys[a], keys[b], rule, collator); });
    // The indices are distinct, so ascending order means that no row changed place and the moves
    // below can be skipped.
    if (std::is_sorted(order.begin(), order.end())) return;
    std::vector<AudioApplication> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once in the order, so no row is read after it was moved from.
    for (std::size_t index : order) sorted.push_back(std::move(rows[index]));
    rows = std::move(sorted);
}

void sortCatalogue(std::vector<KnownAudioApplication>& entries, const std::set<std::string>& pinned,
                   const QLocale& locale) {
    const QCollator collator = text::naturalCollator(locale);
    std::vector<std::pair<bool, QString>> keys;
    keys.reserve(entries.size());
    for (const KnownAudioApplication& entry : entries) {
        keys.emplace_back(pinned.contains(entry.bundleID), QString::fromStdString(entry.name));
    }
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (keys[a].first != keys[b].first) return keys[a].first;
        return collator.compare(keys[a].second, keys[b].second) < 0;
    });
    // Unlike the row sort, this rebuilds the vector even when the order was already right.
    std::vector<KnownAudioApplication> sorted;
    sorted.reserve(entries.size());
    for (std::size_t index : order) sorted.push_back(std::move(entries[index]));
    entries = std::move(sorted);
}

std::string presentationSignature(const std::vector<AudioApplication>& rows) {
    std::vector<const AudioApplication*> ordered;
    ordered.reserve(rows.size());
    for (const AudioApplication& row : rows) ordered.push_back(&row);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const AudioApplication* a, const AudioApplication* b) { return a->bundleID() < b->bundleID(); });
    // An empty list gives an empty text, so its field stays in place between the colons; 5 and 7
    // give "5,7".
    auto joined = [](const auto& numbers) {
        std::string text;
        for (const auto number : numbers) {
            if (!text.empty()) text += ',';
            text += std::to_string(number);
        }
        return text;
    };
    std::string signature;
    for (const AudioApplication* row : ordered) {
        if (!signature.empty()) signature += '|';
        signature += row->bundleID();
        signature += ':';
        // A missing presentation identifier and an empty one give the same text.
        signature += row->presentationBundleID().value_or("");
        signature += ':';
        signature += row->name();
        signature += ':';
        signature += joined(row->processObjectIDs());
        signature += ':';
        signature += joined(row->pids());
        signature += ':';
        // The bit pattern shows even a change that six decimals would round away; 0.5 is written
        // as 1056964608. The volume is written while the row is muted too, so changing it then
        // still changes the signature.
        signature += std::to_string(std::bit_cast<std::uint32_t>(row->volume()));
        signature += row->isMuted() ? ":true:" : ":false:";
        // The icon object's identity: the same object gives the same text, another object another.
        signature += std::to_string(reinterpret_cast<std::uintptr_t>(row->icon().get()));
    }
    return signature;
}

}  // namespace tessaly::ApplicationOrdering
