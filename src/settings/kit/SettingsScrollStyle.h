#pragma once

#include <QObject>
#include <QPointer>

class QAbstractScrollArea;
class QScrollBar;
class QWidget;

namespace tessaly {

// Keeps the scroll bars of the scroll area around a settings page transient: drawn over the
// content only while it scrolls, as an overlay, instead of taking a strip of the page. Attached
// to the page's content, it finds the enclosing scroll area whenever the content is placed,
// shown or laid out, and watches that area's bars: a style change that makes a bar solid again is
// undone at once. A bar that is already transient is left alone. Moving the content into another
// scroll area moves the watch there; the old area keeps whatever style it has. Main thread.
class SettingsScrollStyle : public QObject {
    Q_OBJECT
public:
    // The probe of `content`: an existing one, or a new one owned by `content`.
    static SettingsScrollStyle* attach(QWidget* content);

    // Finds the enclosing area, moves the watch to it when it changed, and makes its bars
    // transient where they are not.
    void applyStyle();

    QAbstractScrollArea* styledScrollArea() const { return styled_; }
    // How many times a watch was started, and how many times a bar's style was written.
    int watchesStarted() const { return watchesStarted_; }
    int styleWrites() const { return styleWrites_; }

    static bool isTransient(const QScrollBar* bar);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SettingsScrollStyle(QWidget* content);
    void watch(QAbstractScrollArea* area);
    void makeTransient(QScrollBar* bar);

    QWidget* content_;
    QPointer<QAbstractScrollArea> styled_;
    int watchesStarted_ = 0;
    int styleWrites_ = 0;
};

}  // namespace tessaly
