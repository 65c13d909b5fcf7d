/*
 * Measures, cuts and searches UTF-8 text by first decoding it to a QString, since Qt finds
 * grapheme boundaries and folds case there. Counting and cutting share one boundary walk, whose
 * visitor decides when to stop; the collator stands apart and only configures Qt's ordering.
 */
#include "foundation/text/Text.h"

#include <QString>
#include <QTextBoundaryFinder>

namespace tessaly::text {

namespace {

// Calls `visit(endOfCharacter)` for every grapheme boundary after the start, in order, until it
// answers false.
template <typename Visit> void forEachCharacterEnd(const QString& text, Visit visit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1) {
        if (!visit(finder.position())) return;
    }
}

}  // namespace

std::size_t characterCount(std::string_view utf8) {
    std::size_t count = 0;
    forEachCharacterEnd(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), [&](qsizetype) {
        ++count;
        return true;
    });
    return count;
}

std::string leadingCharacters(std::string_view utf8, std::size_t count) {
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // Without this, a count of 0 would stop at the first boundary and return one character.
    if (count == 0) return {};
    std::size_t seen = 0;
    qsizetype end = text.size();
    forEachCharacterEnd(text, [&](qsizetype position) {
        // For "abc" and a count of 2, the boundary at 1 goes on and the boundary at 2 stops the
        // walk, giving "ab".
        if (++seen < count) return true;
        end = position;
        return false;
    });
    // Nothing to cut: the caller's own bytes go back, without a round trip through UTF-16.
    if (end == text.size()) return std::string(utf8);
    return text.left(end).toStdString();
}

bool containsIgnoringCase(std::string_view text, std::string_view search) {
    if (search.empty()) return true;
    const QString folded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded();
    return folded.contains(QString::fromUtf8(search.data(), static_cast<qsizetype>(search.size())).toCaseFolded());
}

QCollator naturalCollator(const QLocale& locale) {
    // The system's C locale does not compare equal to QLocale::c(), so the language decides.
    QCollator collator(locale.language() == QLocale::C ? QLocale(QLocale::English) : locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

}  // namespace tessaly::text
