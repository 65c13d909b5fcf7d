#pragma once

#include "design/dialogs/ProductInfoDialogConfiguration.h"

#include <QPointF>
#include <QString>
#include <QTextDocument>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The message of an information dialog, in which the actions that name a part of it
// (`inlineText`) become links, optionally followed by a small symbol. Clicking a link counts as
// a click of the action's control and chooses the action, as its button would. A click is a
// press and a release on the same link less than 4 points apart, without dragging; nothing is
// ever opened in a browser. The text is read-only and not selectable.
class ProductInfoLinkedMessage : public QWidget {
    Q_OBJECT
public:
    using Select = std::function<void(const std::string& actionID)>;

    static constexpr std::string_view linkPrefix = "brivane-action://";
    static constexpr qreal fontSize = 13;

    // One link of the message: the action it chooses and where its text lies in the message,
    // in UTF-16 units.
    struct LinkRange {
        std::size_t action;
        int start;
        int length;
        friend bool operator==(const LinkRange&, const LinkRange&) = default;
    };
    // The message cut into what is drawn in order: plain text, link text, a link's symbol.
    struct Run {
        QString text;
        std::optional<std::size_t> action;  // set for link text and symbols
        std::string symbol;                 // the symbol's name; empty for text
        friend bool operator==(const Run&, const Run&) = default;
    };

    // Each action with inlineText links the first occurrence of its text (case-sensitive);
    // an action whose text is absent gets no link. Where two links overlap the later action
    // wins. Ordered by position; the ranges are the message's own, so no link moves another.
    static std::vector<LinkRange> linkRanges(const ProductInfoDialogConfiguration& configuration);
    // The message as runs; with `withSymbols`, a known inlineSystemImage follows its link text.
    static std::vector<Run> runs(const ProductInfoDialogConfiguration& configuration, bool withSymbols);
    // Whether the message shows symbols (any action has inlineSystemImage).
    static bool showsSymbols(const ProductInfoDialogConfiguration& configuration);

    static std::string linkAddress(const std::string& actionID);
    // The action a link chooses: the first one whose id is the text after the link prefix
    // (compared as written; addresses would lower-case it) and that has inlineText.
    static const ProductInfoDialogConfiguration::Action* actionForLink(
        const ProductInfoDialogConfiguration& configuration, std::string_view address);

    // Turns presses and releases into link clicks.
    class ClickTracker {
    public:
        static constexpr qreal maximumDistance = 4;
        void press(QPointF point, std::optional<std::string> link);
        // Any drag cancels the click.
        void drag() { pressedLink_.reset(); }
        // The link clicked: the same link under the release point, less than maximumDistance
        // from the press. Returns to idle in every case.
        std::optional<std::string> release(QPointF point, const std::optional<std::string>& link);

    private:
        std::optional<std::string> pressedLink_;
        std::optional<QPointF> pressedPoint_;
    };

    ProductInfoLinkedMessage(const ProductInfoDialogConfiguration& configuration, Select select,
                             QWidget* parent = nullptr);

    // Rebuilds the text only when the message or the actions differ from what is shown.
    void setConfiguration(const ProductInfoDialogConfiguration& configuration);
    void setSelect(Select select) { select_ = std::move(select); }
    // How many times the text was built (the view rebuilds only on a real change).
    int renderCount() const { return renderCount_; }

    // The link under a point, or nullopt (beside the text or past its end hits nothing).
    std::optional<std::string> linkAt(QPointF point) const;
    // The height the text needs at `width`; nullopt for a width that is not a positive number.
    std::optional<int> heightFor(qreal width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void render();
    void choose(const std::string& address);

    std::string renderedMessage_;
    std::vector<ProductInfoDialogConfiguration::Action> renderedActions_;
    bool rendered_ = false;
    ProductInfoDialogConfiguration configuration_;
    Select select_;
    mutable QTextDocument document_;
    ClickTracker tracker_;
    int renderCount_ = 0;
    // Layouts ask for the same width many times; measuring lays out a copy of the text.
    mutable std::optional<std::pair<qreal, int>> measured_;
};

}  // namespace tessaly
