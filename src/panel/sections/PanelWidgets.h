#pragma once

#include "design/appearance/ProductPalette.h"
#include "design/controls/ProductLabel.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <string>

namespace tessaly {

// A symbol drawn at a text size in a fixed frame, in an adaptive colour, optionally turned about
// its centre (the output row's chevron). Not announced unless given a name.
class PanelSymbolView final : public QWidget {
    Q_OBJECT
public:
    PanelSymbolView(std::string name, qreal pointSize, QSize frame, QWidget* parent = nullptr);

    const std::string& name() const { return name_; }
    void setName(const std::string& name);
    const AdaptiveColor& color() const { return color_; }
    void setColor(const AdaptiveColor& color);
    // Radians, clockwise.
    void setRotation(double radians);
    double rotation() const { return rotation_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    qreal pointSize_;
    AdaptiveColor color_;
    double rotation_ = 0;
};

// A button drawn by its child views, which make its face (the rows' disclosures, the output
// row, the update link); sized by its layout.
class PanelContentButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

    // Leaves every click on `child` to the button.
    void adopt(QWidget* child) { child->setAttribute(Qt::WA_TransparentForMouseEvents); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override {}
};

// A button whose only content is its symbol, at the symbol's size: the volume rows' mute buttons.
class PanelSymbolButton final : public PanelContentButton {
    Q_OBJECT
public:
    PanelSymbolButton(PanelSymbolView* symbol, QWidget* parent = nullptr);
};

// A one-line text whose digits share one width, so that a changing number does not shift the
// text around it. Aligned to the leading or trailing edge of its frame.
class PanelDigitsLabel final : public QWidget {
    Q_OBJECT
public:
    PanelDigitsLabel(const QFont& font, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setColor(const AdaptiveColor& color);
    void setTrailing(bool trailing);

    // The width of `text` in `font` with every digit as wide as the widest digit.
    static qreal tabularWidth(const QString& text, const QFont& font);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    AdaptiveColor color_;
    bool trailing_ = false;
};

// A one-line label cut at the tail, between whole characters, to the width it is given, with the
// whole text as hover help and accessible name (where the panel attaches its name help, that help
// takes the tooltip's place). Its text often comes from outside the app (device, application and
// player names, titles): plain text always, and the hover help is escaped so that markup in it
// shows as written and loads nothing.
class PanelElidedLabel final : public ProductLabel {
    Q_OBJECT
public:
    PanelElidedLabel(const QFont& font, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return full_; }

    // A tooltip that shows `text` as written, whatever markup it holds.
    static QString plainToolTip(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
};

// A line of short parts ("Built-in · 48.0 kHz · Hardware Volume") that takes a second line, and
// more, where the width runs out rather than cutting a part: it breaks only between parts, and
// the separator at a break is left out. Only a single part wider than the whole label is cut at
// its tail. Plain text; the whole line is its accessible name.
class PanelPartsLabel final : public ProductLabel {
    Q_OBJECT
public:
    PanelPartsLabel(const QFont& font, QWidget* parent = nullptr);

    void setParts(const QStringList& parts);
    // The parts on one line, joined by " · ".
    QString fullText() const { return parts_.join(separator); }
    // The lines shown at `width`.
    QStringList linesFor(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr const char* separator = " · ";

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    QStringList parts_;
};

// A borderless button of a symbol (and an optional title) with a hover help text; the quit and
// settings buttons of the footer and the introduction's quit.
class PanelPlainButton final : public QAbstractButton {
    Q_OBJECT
public:
    PanelPlainButton(std::string symbol, const QString& title, QSize frame, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    void setSymbolColor(const AdaptiveColor& color) { symbolColor_ = color; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    QSize frame_;
    AdaptiveColor symbolColor_;
};

// A capsule-free text button of the media-key hint: a label at least `minimum` in size, padded
// 6 points horizontally, with an optional rounded fill behind it.
class PanelHintButton final : public QAbstractButton {
    Q_OBJECT
public:
    PanelHintButton(const QString& title, const QFont& font, QSize minimum, QWidget* parent = nullptr);

    void setColors(const AdaptiveColor& text, std::optional<AdaptiveColor> fill);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize minimum_;
    AdaptiveColor text_;
    std::optional<AdaptiveColor> fill_;
};

}  // namespace tessaly
