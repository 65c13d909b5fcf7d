#pragma once

#include "design/appearance/ProductPalette.h"
#include "design/controls/ProductSymbolButton.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QImage>

#include <optional>
#include <string>

namespace tessaly {

// The now-playing card's parts. Each keeps its look while it ignores input: a part that does
// not accept input lets presses pass to its parent, so nothing happens and nothing is recorded.
// Main thread.

// A borderless symbol button in a fixed frame, the whole frame taking clicks.
class MediaCardButton final : public ProductSymbolButton {
    Q_OBJECT
public:
    MediaCardButton(qreal symbolSize, QSize frame, QWidget* parent = nullptr);

    const AdaptiveColor& symbolColor() const { return color_; }
    void setSymbolColor(const AdaptiveColor& color);
    bool acceptsInput() const { return acceptsInput_; }
    void setAcceptsInput(bool accepts) { acceptsInput_ = accepts; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    AdaptiveColor color_;
    bool acceptsInput_ = true;
};

// A small slider over 0 ... an upper end, kept on an integer scale of `steps` positions. It shows
// the source's value (setShownValue() is ignored while held) and reports the user's editing as it
// happens: began at the press, each written value, ended at the release; an arrow, Page, Home or
// End key is one such edit. Wheel turns pass to the panel, which scrolls.
class MediaCardSlider final : public QAbstractSlider {
    Q_OBJECT
public:
    static constexpr int steps = 1000;

    explicit MediaCardSlider(QWidget* parent = nullptr);

    void setTint(const AdaptiveColor& tint);
    void setUpperEnd(double upperEnd);
    double upperEnd() const { return upperEnd_; }
    void setShownValue(double value);
    double shownValue() const;
    bool acceptsInput() const { return acceptsInput_; }
    void setAcceptsInput(bool accepts) { acceptsInput_ = accepts; }

    QSize sizeHint() const override { return {120, 16}; }
    QSize minimumSizeHint() const override { return {40, 16}; }

Q_SIGNALS:
    void editingBegan();
    void valueWritten(double value);
    void editingEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int positionAt(double x) const;
    QRectF track() const;
    void write(int position);

    AdaptiveColor tint_;
    double upperEnd_ = 1;
    bool acceptsInput_ = true;
};

// The artwork square with the player's badge at its bottom-trailing corner, reaching 2 points
// past it.
class MediaCardArtwork final : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal side = 40;
    static constexpr qreal cornerRadius = 8;
    static constexpr qreal badgeSide = 18;
    static constexpr qreal badgeOffset = 2;

    explicit MediaCardArtwork(QWidget* parent = nullptr);

    // The artwork filling the square, else the player's icon fitted with 3 points around it, else
    // the "music.note" symbol; the badge only with `badge`.
    void setContent(std::optional<QImage> artwork, std::optional<QImage> icon, bool badge);
    bool showsBadge() const { return badge_.has_value(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> artwork_;
    std::optional<QImage> icon_;
    std::optional<QImage> badge_;
};

}  // namespace tessaly
