#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/Scheduler.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessaly {

// What a toast shows and for how long, apart from any widget. The host says on every change
// what it wants shown (present()); the display decides:
// - a message appears at once and stays 0.1 s per character as the reader counts them (grapheme
//   clusters, so one Chinese character is one), at least 3 s and at most 8 s;
// - a progress message stays until the host presents something else;
// - when the host clears its message, a progress message is held until it has been up 1 s in
//   all, a normal one until its full time, both counted from when it appeared.
// Only a change of the key (message, progress flag, presentation identity) starts anything: the
// same key presented again restarts nothing, a new identity restarts the same text. Time is
// measured on the scheduler's monotonic clock, so a wall clock set back changes nothing. Main
// thread (the scheduler's).
class ProductToastDisplay : public QObject {
    Q_OBJECT
public:
    struct Key {
        std::optional<QString> message;
        bool inProgress = false;
        std::optional<QUuid> presentationID;
        friend bool operator==(const Key&, const Key&) = default;
    };

    static constexpr double secondsPerCharacter = 0.1;
    static constexpr double shortestDisplay = 3;
    static constexpr double longestDisplay = 8;
    static constexpr double shortestProgress = 1;

    explicit ProductToastDisplay(Scheduler& scheduler, QObject* parent = nullptr);
    ~ProductToastDisplay() override;

    void present(std::optional<QString> message, bool inProgress, std::optional<QUuid> presentationID);

    const std::optional<QString>& displayedMessage() const { return displayedMessage_; }
    bool displayedProgress() const { return displayedProgress_; }

    // 0.1 s per user-perceived character of `message`, from 3 to 8 s.
    static Duration displayTime(const QString& message);

Q_SIGNALS:
    // After the displayed message or its progress flag changed.
    void displayChanged();

private:
    void show(const QString& message, bool inProgress);
    void clearAfter(Duration delay);
    void clear();

    Scheduler& scheduler_;
    std::optional<Key> key_;
    OwnedTimer timer_;
    std::optional<QString> displayedMessage_;
    bool displayedProgress_ = false;
    std::optional<MonotonicTime> shownAt_;
};

}  // namespace tessaly
