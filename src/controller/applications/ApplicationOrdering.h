#pragma once

#include "model/applications/ApplicationSortMode.h"
#include "model/applications/AudioApplication.h"
#include "model/applications/KnownAudioApplication.h"

#include <QLocale>

#include <set>
#include <string>
#include <vector>

// The orders of the application list: the row order every view shows (for the global sort mode
// and for each output's), the catalogue's order, and the presentation order and signature by which
// a discovery pass tells whether the visible list changed. Pure functions; names compare with the
// locale's natural collation (numbers by value, case ignored).
namespace tessaly::ApplicationOrdering {

struct Rule {
    ApplicationSortMode mode = ApplicationSortMode::name;
    const std::vector<std::string>& customOrder;
    const std::set<std::string>& pinned;
    QLocale locale = QLocale();
};

// Sorts stably, row `a` before row `b` when:
// 1. custom mode with a non-empty order: its first position in the order is earlier (absent rows
//    after every listed one), else its name; pinned rows get no special place;
// 2. otherwise it is pinned and `b` is not, then it is the system sound server and `b` is not, then
//    (volume mode) its effective volume (0 while muted) is louder, then its name.
// Names that compare equal leave the pair in input order.
void sort(std::vector<AudioApplication>& rows, const Rule& rule);

// The catalogue's order, stably: pinned entries first, then names ascending.
void sortCatalogue(std::vector<KnownAudioApplication>& entries, const std::set<std::string>& pinned,
                   const QLocale& locale);

// The rows sorted stably by bundle identifier (plain text order), each written as
// bundleID:presentationID:name:objects:pids:<volume's Float bits>:<true|false>:<icon identity>, and
// joined with "|". Row order does not matter; any other change of what a row shows does.
std::string presentationSignature(const std::vector<AudioApplication>& rows);

}  // namespace tessaly::ApplicationOrdering
