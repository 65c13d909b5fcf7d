#pragma once

#include <QAbstractButton>

class QMenu;

namespace tessaly {

// The label of a menu-style picker: the text on one line, cut at its end with an ellipsis when
// too long, then the up-and-down chevron, in a rounded box exactly `width` wide and 28 high on the
// control fill with a fine border. The whole box takes the click; with a menu set, a click opens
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
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void openMenu();
    int textWidth() const;

    int width_;
    QMenu* menu_ = nullptr;
    bool focusFromKeyboard_ = false;
};

}  // namespace tessaly
