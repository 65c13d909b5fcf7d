#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace tessaly {

class SettingsScrollStyle;

// One page of the settings window: a vertically scrolling, leading-aligned column of cards,
// 14 points apart, with 18 points at the sides and 24 at the bottom, as wide as the page. While
// interaction is blocked (an information dialog is up) the column is disabled, so no control of
// the page reacts, yet the page still scrolls by wheel and bar. Its bars are transient, drawn over
// the content (SettingsScrollStyle). Main thread.
class SettingsScroll : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int spacing = 14;
    static constexpr int sideMargin = 18;
    static constexpr int bottomMargin = 24;

    explicit SettingsScroll(QWidget* parent = nullptr);

    // Appends `content` (a card, usually) to the column.
    void addContent(QWidget* content);
    QWidget* column() const { return column_; }
    SettingsScrollStyle* scrollStyle() const { return scrollStyle_; }

    void setInteractionBlocked(bool blocked);
    bool isInteractionBlocked() const { return !column_->isEnabled(); }

    // Shows every bound control's source value again.
    void refresh();

private:
    QWidget* column_;
    QVBoxLayout* layout_;
    SettingsScrollStyle* scrollStyle_;
};

}  // namespace tessaly
