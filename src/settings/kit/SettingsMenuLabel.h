#pragma once

#include <QAbstractButton>

class QMenu;

namespace tessaly {

// The label of a menu-style picker: the text on one line, then the up-and-down chevron, in a
// rounded box 28 high on the control fill with a fine border. It is `width` wide at least and asks
// for as much more as its widest text needs (up to twice that), so that a longer translation is
// shown whole where the row has room; only where it has none is the text cut with an ellipsis. The whole box takes the click; with a menu set, a click opens
// it under the label. The text is shown as given (callers look it up). Main thread.
class SettingsMenuLabel : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int height = 28;
    static constexpr int horizontalPadding = 12;
    static constexpr int spacing = 8;
    static constexpr int chevronSide = 10;
    static constexpr qreal cornerRadius = 9;

    SettingsMenuLabel(const QString& text, int width, QWidget* parent = nullptr);

    void setMenu(QMenu* menu);
    QMenu* menu() const { return menu_; }
    // The text as drawn in the space the label leaves it.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {width_, height}; }
    // The widest text the label may show (a picker's longest choice), so that its width does not
    // jump from one choice to the next.
    void setWidestText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void openMenu();
    int textWidth() const;

    int width_;
    QString widestText_;
    QMenu* menu_ = nullptr;
    bool focusFromKeyboard_ = false;
};

}  // namespace tessaly
