/*
 * Keeps the text a toast shows and the one timer that removes it. On a new key, present() cancels
 * the timer, then either shows the message and, unless it reports progress, times its removal, or
 * works out how long the text already up must still stay.
 */
#include "design/controls/ProductToastDisplay.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tessaly {
namespace {

int perceivedCharacters(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

}  // namespace

ProductToastDisplay::ProductToastDisplay(Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler) {}

ProductToastDisplay::~ProductToastDisplay() { timer_.cancel(); }

// 20 characters would give 2 s and are raised to 3, 50 give 5 s, and 100 are cut from 10 to 8.
Duration ProductToastDisplay::displayTime(const QString& message) {
    const double seconds = std::clamp(secondsPerCharacter * perceivedCharacters(message), shortestDisplay, longestDisplay);
    return fromSeconds(seconds);
}

void ProductToastDisplay::present(std::optional<QString> message, bool inProgress,
                                  std::optional<QUuid> presentationID) {
    Key key{std::move(message), inProgress, presentationID};
    if (key_ == key) return;
    key_ = std::move(key);
    timer_.cancel();

    if (key_->message) {
        show(*key_->message, inProgress);
        if (!inProgress) clearAfter(displayTime(*key_->message));
        return;
    }
    const Duration minimum = displayedProgress_ ? fromSeconds(shortestProgress)
                                                : displayTime(displayedMessage_.value_or(QString()));
    // A 50-character message withdrawn after 2 s stays 3 s more; one already past its minimum goes
    // at once.
    const Duration elapsed = shownAt_ ? scheduler_.now() - *shownAt_ : minimum;
    clearAfter(std::max(minimum - elapsed, Duration::zero()));
}

void ProductToastDisplay::show(const QString& message, bool inProgress) {
    // Set before the check, so the same text under a new identity gets its full time again without
    // a signal.
    shownAt_ = scheduler_.now();
    if (displayedMessage_ == message && displayedProgress_ == inProgress) return;
    displayedMessage_ = message;
    displayedProgress_ = inProgress;
    Q_EMIT displayChanged();
}

void ProductToastDisplay::clearAfter(Duration delay) {
    if (delay <= Duration::zero()) {
        clear();
        return;
    }
    timer_ = scheduler_.after(delay, [this] { clear(); });
}

void ProductToastDisplay::clear() {
    if (!displayedMessage_) return;
    displayedMessage_.reset();
    Q_EMIT displayChanged();
}

}  // namespace tessaly
