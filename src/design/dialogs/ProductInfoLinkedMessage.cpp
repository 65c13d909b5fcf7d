/*
 * Turns a plain message and its actions into a rich text document with clickable parts, and turns
 * clicks on them back into action ids. The message is searched for link texts, cut into runs, and
 * each run is inserted with a format whose anchor address carries the action's id. A mouse press
 * and release look up the anchor under the pointer, the tracker decides whether they form a click,
 * and choose() resolves the address against the current configuration. Colours and symbol images
 * are fixed when the document is built, so a palette or style change builds it again.
 */
#include "design/dialogs/ProductInfoLinkedMessage.h"

#include "telemetry/core/AppAnalytics.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tessaly {
namespace {

using Configuration = ProductInfoDialogConfiguration;

// Joins a symbol to the link text before it, so that a line break cannot part them.
constexpr QChar noBreakSpace(0x00A0);
constexpr qreal symbolWidth = 12;
constexpr qreal symbolHeight = 13;
constexpr qreal symbolPointSize = 11;
constexpr int idealWidth = 432;  // the dialog's 480 less its padding

// Ranges are half-open, so links that only touch may both stay: for 0 to 4 and 4 to 6 the second
// test is 4 < 4, which fails.
bool overlaps(const ProductInfoLinkedMessage::LinkRange& a, const ProductInfoLinkedMessage::LinkRange& b) {
    return a.start < b.start + b.length && b.start < a.start + a.length;
}

QString symbolResource(const std::string& name) { return QStringLiteral("symbol:") + QString::fromStdString(name); }

}  // namespace

// Searches the converted QString rather than the UTF-8 text, so that the positions fit the mid()
// calls in runs().
std::vector<ProductInfoLinkedMessage::LinkRange> ProductInfoLinkedMessage::linkRanges(const Configuration& configuration) {
    const QString message = QString::fromStdString(configuration.message);
    std::vector<LinkRange> ranges;
    for (std::size_t i = 0; i < configuration.actions.size(); ++i) {
        const auto& inlineText = configuration.actions[i].inlineText;
        // An empty text would be found at position 0 and make a link of no length.
        if (!inlineText || inlineText->empty()) continue;
        const QString needle = QString::fromStdString(*inlineText);
        const int start = message.indexOf(needle, 0, Qt::CaseSensitive);
        if (start < 0) continue;
        LinkRange range{i, start, static_cast<int>(needle.size())};
        // In "Open settings now", action 0 with "settings" takes 5 to 13; action 1 with "Open
        // settings" takes 0 to 13 and removes it. A removed link does not come back, even if the
        // one that displaced it is removed later.
        std::erase_if(ranges, [&](const LinkRange& kept) { return overlaps(kept, range); });
        ranges.push_back(range);
    }
    // The list is in action order up to here; runs() walks the message once from left to right and
    // needs ascending starts without overlaps.
    std::sort(ranges.begin(), ranges.end(), [](const LinkRange& a, const LinkRange& b) { return a.start < b.start; });
    return ranges;
}

// Copies the text between links as plain runs, with position marking the end of what is already
// covered. "See help now" with a link on "help" (start 4, length 4) gives "See ", "help" and "
// now". An empty message gives no runs.
std::vector<ProductInfoLinkedMessage::Run> ProductInfoLinkedMessage::runs(const Configuration& configuration,
                                                                         bool withSymbols) {
    const QString message = QString::fromStdString(configuration.message);
    std::vector<Run> result;
    int position = 0;
    for (const auto& range : linkRanges(configuration)) {
        if (range.start > position) result.push_back({message.mid(position, range.start - position), std::nullopt, {}});
        result.push_back({message.mid(range.start, range.length), range.action, {}});
        const auto& symbol = configuration.actions[range.action].inlineSystemImage;
        // A symbol name that SystemSymbol does not know leaves the link as text alone.
        if (withSymbols && symbol && SystemSymbol::exists(*symbol)) {
            // The space and the symbol carry the link's action too, so the whole stretch is one
            // click target.
            result.push_back({QString(noBreakSpace), range.action, {}});
            result.push_back({QString(), range.action, *symbol});
            // The symbol keeps clear of a word that follows it without a space (as in Chinese),
            // though not of punctuation.
            const int next = range.start + range.length;
            if (next < message.size() && message.at(next).isLetterOrNumber()) {
                // This space has no action, so the link ends at the symbol.
                result.push_back({QString(noBreakSpace), std::nullopt, {}});
            }
        }
        position = range.start + range.length;
    }
    if (position < message.size()) result.push_back({message.mid(position), std::nullopt, {}});
    return result;
}

bool ProductInfoLinkedMessage::showsSymbols(const Configuration& configuration) {
    return std::any_of(configuration.actions.begin(), configuration.actions.end(),
                       [](const auto& action) { return action.inlineSystemImage.has_value(); });
}

std::string ProductInfoLinkedMessage::linkAddress(const std::string& actionID) {
    return std::string(linkPrefix) + actionID;
}

// The result points into the given configuration and holds only as long as its actions are
// unchanged.
const Configuration::Action* ProductInfoLinkedMessage::actionForLink(const Configuration& configuration,
                                                                      std::string_view address) {
    if (!address.starts_with(linkPrefix)) return nullptr;
    const auto id = address.substr(linkPrefix.size());
    for (const auto& action : configuration.actions) {
        if (action.id == id && action.inlineText) return &action;
    }
    return nullptr;
}

void ProductInfoLinkedMessage::ClickTracker::press(QPointF point, std::optional<std::string> link) {
    pressedPoint_ = point;
    pressedLink_ = std::move(link);
}

// A press at (10, 10) released at (12, 13) has moved about 3.6 points and counts; a move of
// exactly 4 does not. A press beside a link stores no link, so releasing over one gives nothing.
std::optional<std::string> ProductInfoLinkedMessage::ClickTracker::release(QPointF point,
                                                                           const std::optional<std::string>& link) {
    std::optional<std::string> clicked;
    if (pressedLink_ && pressedPoint_) {
        const QPointF moved = point - *pressedPoint_;
        const qreal distance = std::hypot(moved.x(), moved.y());
        if (distance < maximumDistance && link == pressedLink_) clicked = pressedLink_;
    }
    pressedLink_.reset();
    pressedPoint_.reset();
    return clicked;
}

ProductInfoLinkedMessage::ProductInfoLinkedMessage(const Configuration& configuration, Select select, QWidget* parent)
    : QWidget(parent), select_(std::move(select)) {
    // Without tracking, moves would arrive only while a button is held, and the cursor could not
    // change on hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::PreventContextMenu);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    document_.setDocumentMargin(0);
    setConfiguration(configuration);
}

void ProductInfoLinkedMessage::setConfiguration(const Configuration& configuration) {
    configuration_ = configuration;
    // Only the message and the actions shape the text, so a new status or title costs no rebuild.
    // The rendered_ flag forces the first build, since an empty message without actions would
    // equal the initial fields.
    if (rendered_ && renderedMessage_ == configuration.message && renderedActions_ == configuration.actions) return;
    renderedMessage_ = configuration.message;
    renderedActions_ = configuration.actions;
    rendered_ = true;
    render();
}

void ProductInfoLinkedMessage::render() {
    ++renderCount_;
    // The cached height belongs to the old text.
    measured_.reset();
    const auto scheme = colorScheme(this);
    const QFont font = ProductFont::system(fontSize);
    document_.clear();
    document_.setDefaultFont(font);

    QTextCharFormat plain;
    plain.setFont(font);
    plain.setForeground(ProductPalette::secondaryLabel().resolve(scheme));
    const QColor blue = ProductPalette::systemBlue().resolve(scheme);
    const qreal ratio = devicePixelRatioF();

    QTextCursor cursor(&document_);
    for (const auto& run : runs(configuration_, showsSymbols(configuration_))) {
        QTextCharFormat format = plain;
        if (run.action) {
            const auto& action = configuration_.actions[*run.action];
            format.setAnchor(true);
            format.setAnchorHref(QString::fromStdString(linkAddress(action.id)));
            format.setForeground(blue);
            format.setToolTip(QString::fromStdString(action.title));
        }
        if (run.symbol.empty()) {
            cursor.insertText(run.text, format);
            continue;
        }
        const QString name = symbolResource(run.symbol);
        // The image is sized in device pixels to stay sharp: at a ratio of 1.5 it is 18 by 20
        // (19.5 rounded up). The ratio set on it below lets the painting use logical points.
        QImage image(QSize(std::lround(symbolWidth * ratio), std::lround(symbolHeight * ratio)),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // A new QImage has uninitialised pixels.
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is handed to the document.
            QPainter painter(&image);
            // Centres the 11 point symbol in the 12 point width, leaving 0.5 on each side.
            const qreal inset = (symbolWidth - symbolPointSize) / 2;
            SystemSymbol::paint(painter, run.symbol, QRectF(inset, 0, symbolPointSize, symbolPointSize + 1), blue);
        }
        document_.addResource(QTextDocument::ImageResource, QUrl(name), image);
        QTextImageFormat imageFormat;
        // Brings the anchor and tool tip along, so the symbol reacts as its link text does.
        imageFormat.merge(format);
        imageFormat.setName(name);
        imageFormat.setWidth(symbolWidth);
        imageFormat.setHeight(symbolHeight);
        imageFormat.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        cursor.insertImage(imageFormat);
    }
    // A widget without a width yet is laid out at 432; resizeEvent() sets the real width later.
    document_.setTextWidth(width() > 0 ? width() : idealWidth);
    updateGeometry();
    update();
}

// The document is painted from the widget's origin, so widget points serve as document points
// unchanged.
std::optional<std::string> ProductInfoLinkedMessage::linkAt(QPointF point) const {
    const QString anchor = document_.documentLayout()->anchorAt(point);
    if (anchor.isEmpty()) return std::nullopt;
    return anchor.toStdString();
}

std::optional<int> ProductInfoLinkedMessage::heightFor(qreal width) const {
    if (!std::isfinite(width) || width <= 0) return std::nullopt;
    if (measured_ && measured_->first == width) return measured_->second;
    // Measuring on a clone leaves the text width of the shown document alone, which painting and
    // hit testing depend on.
    std::unique_ptr<QTextDocument> copy(document_.clone());
    copy->setTextWidth(width);
    // Rounded up so that a fraction of a point does not cut off the last line.
    const int height = static_cast<int>(std::ceil(copy->size().height()));
    measured_ = std::pair{width, height};
    return height;
}

int ProductInfoLinkedMessage::heightForWidth(int width) const { return heightFor(width).value_or(0); }

QSize ProductInfoLinkedMessage::sizeHint() const {
    // A short message asks only for its own width, a long one for at most 432 and wraps: an ideal
    // width of 120.4 gives 121, one of 500.3 gives 432.
    const int width = std::min(idealWidth, static_cast<int>(std::ceil(document_.idealWidth())));
    return {width, heightForWidth(width)};
}

QSize ProductInfoLinkedMessage::minimumSizeHint() const {
    return {60, static_cast<int>(std::ceil(QFontMetricsF(document_.defaultFont()).height()))};
}

void ProductInfoLinkedMessage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The cached height may stay, as it is stored with its width and the text is the same.
    document_.setTextWidth(width());
}

void ProductInfoLinkedMessage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    document_.drawContents(&painter, rect());
}

void ProductInfoLinkedMessage::mousePressEvent(QMouseEvent* event) {
    tracker_.press(event->position(), linkAt(event->position()));
}

void ProductInfoLinkedMessage::mouseMoveEvent(QMouseEvent* event) {
    // One move with a button held cancels the click, even one shorter than the tracker's distance
    // limit.
    if (event->buttons() != Qt::NoButton) tracker_.drag();
    setCursor(linkAt(event->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ProductInfoLinkedMessage::mouseReleaseEvent(QMouseEvent* event) {
    // The tracker is idle again before choose() runs, so whatever the selection sets off starts
    // from a clean state.
    if (auto clicked = tracker_.release(event->position(), linkAt(event->position()))) choose(*clicked);
}

void ProductInfoLinkedMessage::choose(const std::string& address) {
    const auto* action = actionForLink(configuration_, address);
    if (!action) return;
    // The click is recorded before select_ runs, while the action pointer still holds.
    const std::string id = action->id;  // select may replace the configuration
    AppAnalytics::shared().interaction(action->analytics, AnalyticsInteraction::click);
    if (select_) select_(id);
}

bool ProductInfoLinkedMessage::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int position = document_.documentLayout()->hitTest(help->pos(), Qt::ExactHit);
        QString tip;
        if (position >= 0) {
            QTextCursor cursor(&document_);
            // A cursor reports the format of the character before it, so it is placed one past the
            // hit: a hit at 0 needs position 1 to read the first character's tool tip.
            cursor.setPosition(position + 1);
            tip = cursor.charFormat().toolTip();
        }
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    // The resolved colours sit in the text formats and symbol images, so a repaint alone would
    // keep the old ones.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) render();
    return QWidget::event(event);
}

}  // namespace tessaly
