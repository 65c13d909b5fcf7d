/*
 * Checks the list of changes that `diffKeyedLists` gives for turning one list of keyed rows into
 * another. Rows are short words parsed from a string, so a case can be read at a glance. A table
 * of cases pins the exact changes, and each result is also replayed by `expectApplies`, which
 * follows the identity of every row. The last test replays random lists the same way, without
 * expecting particular changes.
 */
#include "foundation/KeyedListDiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace tessaly;

namespace {

// A row is "<key><value>": "a1" and "a2" are one row showing two values.
using Rows = std::vector<std::string>;
// Needs a row with at least one character; `rows` guarantees this, since it splits at white space
// and yields no empty words.
char keyOf(const std::string& row) { return row.front(); }

Rows rows(const std::string& text) {
    Rows result;
    std::istringstream words(text);
    for (std::string word; words >> word;) result.push_back(word);
    return result;
}

using Kind = ListChange::Kind;
// A removal has no destination, and -1 fills the field so that whole changes can be compared.
ListChange removeAt(int at) { return {Kind::remove, at, -1}; }
// `source` is an index into `after`, where the new row's content comes from, while `at` is a
// position in the list as it stands at that moment.
ListChange insert(int source, int at) { return {Kind::insert, source, at}; }
ListChange move(int from, int to) { return {Kind::move, from, to}; }
// `from` is the row's index in `before` and `to` its index in `after`, unlike a move, whose
// positions both refer to the list being changed.
ListChange update(int from, int to) { return {Kind::update, from, to}; }

}  // namespace

namespace tessaly {
// Defined in the namespace of `ListChange`, where GoogleTest finds it through argument-dependent
// lookup. The names are indexed by the value of the kind, so their order has to follow the
// enumeration.
void PrintTo(const ListChange& change, std::ostream* out) {
    static const char* const kinds[] = {"remove", "insert", "move", "update"};
    *out << kinds[static_cast<int>(change.kind)] << "(" << change.from << ", " << change.to << ")";
}
}  // namespace tessaly

namespace {

// Applies the changes the way a row view does and checks the promise: the result shows `after`,
// and a row whose key is in both lists is the same row throughout (never removed and made anew).
void expectApplies(const Rows& before, const Rows& after, const std::vector<ListChange>& changes) {
    struct Row {
        std::string shown;
        int identity;
    };
    std::vector<Row> list;
    // A row's identity is its index in `before`. Inserted rows are numbered from `before.size()`
    // on, so they cannot be mistaken for kept ones.
    for (int i = 0; i < static_cast<int>(before.size()); ++i) list.push_back({before[i], i});
    int nextIdentity = static_cast<int>(before.size());
    for (const auto& change : changes) {
        switch (change.kind) {
        case Kind::remove:
            ASSERT_LT(change.from, static_cast<int>(list.size()));
            list.erase(list.begin() + change.from);
            break;
        case Kind::insert:
            ASSERT_LE(change.to, static_cast<int>(list.size()));
            list.insert(list.begin() + change.to, Row{after[change.from], nextIdentity++});
            break;
        case Kind::move: {
            ASSERT_LT(change.from, static_cast<int>(list.size()));
            // Copied before the erase. The destination counts positions in the list without the
            // row, so moving row 0 of four to the end is `move(0, 3)`.
            Row row = list[change.from];
            list.erase(list.begin() + change.from);
            ASSERT_LE(change.to, static_cast<int>(list.size()));
            list.insert(list.begin() + change.to, row);
            break;
        }
        case Kind::update:
            ASSERT_LT(change.to, static_cast<int>(list.size()));
            EXPECT_EQ(keyOf(list[change.to].shown), keyOf(before[change.from]));
            // Reads `after` at the same position as the list, which is right only once every row
            // is in its final place, so updates have to follow the other changes.
            list[change.to].shown = after[change.to];
            break;
        }
    }
    ASSERT_EQ(list.size(), after.size());
    for (int i = 0; i < static_cast<int>(after.size()); ++i) {
        EXPECT_EQ(list[i].shown, after[i]) << "at " << i;
        auto kept = std::find_if(before.begin(), before.end(),
                                 [&](const std::string& row) { return keyOf(row) == keyOf(after[i]); });
        if (kept != before.end()) {
            EXPECT_EQ(list[i].identity, kept - before.begin()) << after[i] << " was made anew";
        }
    }
}

struct DiffCase {
    const char* name;
    const char* before;
    const char* after;
    std::vector<ListChange> changes;

    friend void PrintTo(const DiffCase& c, std::ostream* out) { *out << "[" << c.before << "] -> [" << c.after << "]"; }
};

class KeyedListDiff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(KeyedListDiff, GivesTheFewestChangesThatTurnBeforeIntoAfter) {
    const auto& c = GetParam();
    const Rows before = rows(c.before), after = rows(c.after);
    auto changes = diffKeyedLists(before, after, keyOf);
    ASSERT_TRUE(changes);
    // The exact comparison pins number and order of the changes; the replay shows that they lead
    // to `after`.
    EXPECT_EQ(*changes, c.changes);
    expectApplies(before, after, *changes);
}

// Positions refer to the list as changed so far. From "a1 b1 c1" to "c2 a1", `removeAt(1)` leaves
// "a1 c1", `move(0, 1)` gives "c1 a1" and `update(2, 0)` makes it "c2 a1". In the last case x1
// goes in at 2 although it ends at 1, because a1 is still ahead of it and moves behind it
// afterwards.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyedListDiff,
    ::testing::Values(
        DiffCase{"Unchanged", "a1 b1 c1", "a1 b1 c1", {}},
        DiffCase{"BothEmpty", "", "", {}},
        DiffCase{"FromEmpty", "", "a1 b1", {insert(0, 0), insert(1, 1)}},
        DiffCase{"ToEmpty", "a1 b1", "", {removeAt(1), removeAt(0)}},
        DiffCase{"RemovesComeFirstFromTheLastRowUp", "a1 b1 c1 d1", "e1 b1 d1 f1",
                 {removeAt(2), removeAt(0), insert(0, 0), insert(3, 3)}},
        DiffCase{"InsertInTheMiddle", "a1 c1", "a1 b1 c1", {insert(1, 1)}},
        DiffCase{"RotationIsOneMove", "a1 b1 c1 d1", "b1 c1 d1 a1", {move(0, 3)}},
        DiffCase{"RotationTheOtherWay", "a1 b1 c1 d1", "d1 a1 b1 c1", {move(3, 0)}},
        DiffCase{"SwapIsOneMove", "a1 b1", "b1 a1", {move(0, 1)}},
        DiffCase{"ReversalMovesAllButOne", "a1 b1 c1", "c1 b1 a1", {move(1, 2), move(0, 2)}},
        DiffCase{"ChangedValueIsAnUpdate", "a1 b1 c1", "a1 b2 c1", {update(1, 1)}},
        DiffCase{"KeyBackWithNewValueIsAMoveAndAnUpdate", "a1 b1 c1", "c2 a1", {removeAt(1), move(0, 1), update(2, 0)}},
        DiffCase{"MovedBehindAnInsertedRow", "a1 b1", "b1 x1 a1", {insert(1, 2), move(0, 2)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Tried in each list separately, since a repeat on either side makes it unclear which rows belong
// together.
TEST(KeyedListDiffRules, RepeatedKeysAreRefused) {
    EXPECT_EQ(diffKeyedLists(rows("a1 a2"), rows("a1"), keyOf), std::nullopt);
    EXPECT_EQ(diffKeyedLists(rows("a1"), rows("b1 c1 b2"), keyOf), std::nullopt);
}

TEST(KeyedListDiffRules, RowsOfOneKeyCompareWithTheGivenTest) {
    // Calls any two rows equal, so the change from a1 to a2 gives no update.
    auto sameKey = [](const std::string&, const std::string&) { return true; };
    EXPECT_EQ(*diffKeyedLists(rows("a1"), rows("a2"), keyOf, sameKey), std::vector<ListChange>{});
}

TEST(KeyedListDiffRules, AnyTwoListsOfDistinctKeys) {
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 random(47);
    const std::string keys = "abcdefghij";
    for (int round = 0; round < 500; ++round) {
        // Taking the first 0 to 10 of the shuffled keys keeps them distinct. The value is 0 or 1,
        // so a key present in both lists changes its value about half the time.
        auto pick = [&] {
            std::string shuffled = keys;
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            Rows result;
            for (char key : shuffled.substr(0, random() % (keys.size() + 1)))
                result.push_back(std::string{key} + std::to_string(random() % 2));
            return result;
        };
        const Rows before = pick(), after = pick();
        auto changes = diffKeyedLists(before, after, keyOf);
        ASSERT_TRUE(changes);
        SCOPED_TRACE("round " + std::to_string(round));
        expectApplies(before, after, *changes);
        // Stops after the first failing round, whose number the trace gives.
        if (HasFailure()) return;
    }
}

}  // namespace
