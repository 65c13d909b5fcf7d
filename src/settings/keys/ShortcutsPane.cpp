/*
 * Builds the settings pane with the volume-key takeover card and a recorder row for each global
 * shortcut action. Change signals from the recording session, the shortcut manager, the desktop's
 * registrar, the outputs and the volume-key switch lead to refresh methods, which read the current
 * state anew and hand it to the widgets. Recording first takes the global shortcuts off the
 * registrar and relies on the closures given to the session to put them back, so the pane cancels
 * a recording when its window loses focus, hides or is minimised. The pointers among the services
 * may be null; the parts that need them are then skipped.
 */
#include "settings/keys/ShortcutsPane.h"

#include "design/appearance/ProductTextStyle.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductLabel.h"
#include "design/dialogs/ProductInfoDialogPresentation.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "controller/SettingsKeys.h"
#include "media/core/GlobalHotKeyManager.h"
#include "media/core/PortalGlobalHotKeyRegistrar.h"
#include "media/core/WebsiteMediaKeyPermissionPresentation.h"
#include "settings/keys/KeyboardIllustration.h"
#include "settings/keys/KeysPanePresentation.h"
#include "controller/components/keys/MediaKeySwitch.h"
#include "controller/components/outputs/PublishedOutputState.h"
#include "settings/keys/ShortcutCaptureSession.h"
#include "settings/kit/SettingsKit.h"
#include "settings/kit/SettingsSymbol.h"
#include "shell/onboarding/OptionalSetupGuides.h"
#include "telemetry/core/AppAnalytics.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>
#include <QtMath>

namespace tessaly {

namespace {

constexpr int capsulePadding = 10;
constexpr int clearSpacing = 6;
constexpr int labelSpacing = 8;
constexpr int symbolPoints = 11;
constexpr qreal cornerRadius = 10;
constexpr int rowSpacing = 12;
// The footer is kept as tall as the picture, which has no place in any layout and would otherwise
// overlap the text above; placeIllustration drops this minimum when the picture is hidden.
constexpr int footerHeight = KeyboardIllustration::frameHeight;
// Room between the guide's link and the picture beside it.
constexpr int illustrationGap = 12;
constexpr int purposeTrailingRoom = 72;
// refreshOpenGuide compares this with the id of the dialog on show, so it must equal the id of the
// keyboard guide or an open guide is never updated.
constexpr const char* guideID = "website-media-key-guide";

// Null without a manager, or when its registrar has no desktop triggers; callers take null to mean
// that the desktop does not bind the keys itself.
PortalGlobalHotKeyRegistrar* desktopTriggers(GlobalHotKeyManager* hotKeys) {
    return hotKeys ? hotKeys->registrar().desktopTriggers() : nullptr;
}

// A Wayland desktop without the global shortcuts portal: no key of this tab can work.
bool desktopOffersNoKeys(GlobalHotKeyManager* hotKeys) {
    const PortalGlobalHotKeyRegistrar* triggers = desktopTriggers(hotKeys);
    return triggers && triggers->state() == GlobalShortcutsPortal::State::unavailable;
}

// Faded as the design's switch and buttons are while disabled.
constexpr qreal disabledOpacity = 0.5;

// Measuring in sharedRecorderWidth and drawing in paintEvent both start from this font; if they
// differed, the shared width would no longer suit the text drawn in it.
QFont recorderFont() {
    QFont font = ProductFont::system(ShortcutRecorderButton::textPoints);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

int sharedRecorderWidth() {
    const QFontMetricsF metrics(recorderFont());
    return KeysPanePresentation::recorderWidth(
        [&metrics](const std::string& text) { return metrics.horizontalAdvance(QString::fromStdString(text)); });
}

// The filled circle with a cross cut out of it.
class ClearButton final : public QAbstractButton {
public:
    explicit ClearButton(QWidget* parent) : QAbstractButton(parent) {
        // 15 pixels square: paintEvent insets the circle by 2 on each side, which leaves it 11
        // across, the size of the keyboard symbol.
        setFixedSize(symbolPoints + 4, symbolPoints + 4);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        QPainterPath circle;
        circle.addEllipse(box);
        QPainterPath cross;
        const QPointF c = box.center();
        // For the 11-pixel circle each arm reaches 2.2 pixels from the centre along both axes, and
        // the stroke is 1.32 wide.
        const qreal arm = box.width() * 0.2;
        QPainterPathStroker stroker;
        stroker.setWidth(box.width() * 0.12);
        stroker.setCapStyle(Qt::RoundCap);
        QPainterPath lines;
        lines.moveTo(c + QPointF(-arm, -arm));
        lines.lineTo(c + QPointF(arm, arm));
        lines.moveTo(c + QPointF(arm, -arm));
        lines.lineTo(c + QPointF(-arm, arm));
        // The stroker turns the two lines into an outline with an area, since a bare line has
        // nothing to subtract from the circle. The capsule's fill then shows through the cross in
        // every state.
        cross = stroker.createStroke(lines);
        painter.fillPath(circle.subtracted(cross), resolve(ProductTextStyle::secondary, this));
    }
};

// A text-only button in the accent colour, drawn like a link.
class LinkButton final : public QAbstractButton {
public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr) : QAbstractButton(parent) {
        setText(text);
        setFont(ProductFont::system(12));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(text);
        const QFontMetrics metrics(font());
        // Measured after setFont and only once, so a later change of text or font would need the
        // size set again.
        setFixedSize(metrics.horizontalAdvance(text) + 2, metrics.height() + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor color = ProductPalette::accent().resolve(this);
        if (isDown()) color.setAlphaF(0.7);
        painter.setPen(color);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

}  // namespace

// --- Recorder

ShortcutRecorderButton::ShortcutRecorderButton(int width, QWidget* parent)
    : QAbstractButton(parent),
      clear_(new ClearButton(this)),
      symbol_(new SettingsSymbol("keyboard", symbolPoints, ProductTextStyle::secondary, this)) {
    setFixedSize(width, capsuleHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    clear_->setToolTip(L10n::qtext("清除"));
}

void ShortcutRecorderButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // Enabling and disabling reach the widget as this event, also when an ancestor causes the
    // change, so the fade needs no call from the row.
    if (event->type() != QEvent::EnabledChange) return;
    // One effect fades the capsule with its symbol and clear button.
    if (isEnabled()) {
        // The widget owns its effect, and setting null deletes it; no pointer to it may be kept
        // elsewhere.
        setGraphicsEffect(nullptr);
    } else if (!graphicsEffect()) {
        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(disabledOpacity);
        setGraphicsEffect(fade);
    }
}

// Takes over everything the row decided and keeps only what paintEvent needs. The visibility of
// the clear button and symbol has to be set before placeChildren, which positions them by it, and
// before the repaint, which sizes the text by it.
void ShortcutRecorderButton::setPresentation(const HotKeyRowPresentation& shown) {
    text_ = QString::fromStdString(shown.recorderText);
    recording_ = shown.recording;
    textSecondary_ = shown.recorderTextSecondary;
    setToolTip(QString::fromStdString(shown.recordToolTip));
    setAccessibleName(QString::fromStdString(shown.recordAccessibleName));
    clear_->setAccessibleName(QString::fromStdString(shown.clearAccessibleName));
    clear_->setVisible(shown.showsClearButton);
    symbol_->setVisible(shown.showsSymbol);
    // The tint is an adaptive colour, so the secondary style is resolved for both schemes here and
    // the symbol can follow a scheme change without a new presentation.
    if (shown.symbolAccent) symbol_->setTint(ProductPalette::accent());
    else symbol_->setTint(AdaptiveColor{resolve(ProductTextStyle::secondary, ColorScheme::light, Qt::black),
                                        resolve(ProductTextStyle::secondary, ColorScheme::dark, Qt::white)});
    placeChildren();
    update();
}

void ShortcutRecorderButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeChildren();
}

// Places the children from the right edge inwards. In a capsule 200 wide the 15-pixel clear button
// sits at x 175 and the 11-pixel symbol at 158; without the clear button the symbol moves to 179.
// paintEvent repeats this sum to find the room for the text, so the two must change together.
void ShortcutRecorderButton::placeChildren() {
    int right = width() - capsulePadding;
    // isVisibleTo asks whether the button would show once the recorder does. isVisible would be
    // false for as long as the window is not on screen, and the first layout would come out wrong.
    if (clear_->isVisibleTo(this)) {
        right -= clear_->width();
        clear_->move(right, (capsuleHeight - clear_->height()) / 2);
        right -= clearSpacing;
    }
    symbol_->move(right - symbolPoints, (capsuleHeight - symbolPoints) / 2);
}

void ShortcutRecorderButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);

    QLinearGradient fill(box.topLeft(), box.bottomRight());
    QColor border;
    qreal borderWidth = 1;
    // While recording, a faint accent gradient and a thicker border replace the card colours;
    // nothing else in the shape changes, so the capsule keeps its size.
    if (recording_) {
        QColor accent = ProductPalette::accent().resolve(this);
        accent.setAlphaF(0.2);
        fill.setColorAt(0, accent);
        accent.setAlphaF(0.1);
        fill.setColorAt(1, accent);
        border = ProductPalette::accent().resolve(this);
        border.setAlphaF(0.85);
        borderWidth = 1.5;
    } else {
        fill.setColorAt(0, ProductPalette::cardTop().resolve(this));
        fill.setColorAt(1, ProductPalette::cardBottom().resolve(this));
        border = ProductPalette::border().resolve(this);
    }
    painter.fillPath(shape, fill);
    // Inside the shape: half the stroke falls outside the clip.
    painter.save();
    painter.setClipPath(shape);
    // The pen is doubled because the clip removes its outer half: a border of 1.5 is drawn 3 wide
    // and 1.5 of it remains.
    painter.setPen(QPen(border, borderWidth * 2));
    painter.drawPath(shape);
    painter.restore();

    // The text takes what the symbol and the clear button leave, shrinking before it elides.
    int right = width() - capsulePadding;
    // With both children shown in a capsule 200 wide, the right limit goes from 190 to 169 and
    // then 150, which leaves 140 for the text after the left padding.
    if (clear_->isVisibleTo(this)) right -= clear_->width() + clearSpacing;
    if (symbol_->isVisibleTo(this)) right -= symbolPoints + labelSpacing;
    const qreal available = right - capsulePadding;
    QFont font = recorderFont();
    // QFont reports -1 here for a font sized in points, so the arithmetic below holds only while
    // recorderFont gives a pixel size.
    const int fullPixels = font.pixelSize();
    // Rounded up so that whole pixels never fall below the floor: a 12-pixel font stops at 9, not
    // at 8.64 or 8.
    const int smallestPixels = qCeil(fullPixels * KeysPanePresentation::minimumTextScale);
    const qreal natural = QFontMetricsF(font, this).horizontalAdvance(text_);
    const qreal fitted = KeysPanePresentation::fittedPointSize(textPoints, natural, available);
    if (fitted < textPoints) {
        // Text is set in whole pixels, which do not scale quite linearly: the largest size that
        // fits, no smaller than the floor.
        int pixels = std::max(smallestPixels, qFloor(fullPixels * fitted / textPoints));
        // With 12 pixels for 12 points, a fitted size of 10.5 starts at 10 pixels. If the text is
        // still too wide there, the loop tries 9 and stops at that floor, and the elision below
        // cuts the rest.
        font.setPixelSize(pixels);
        // Slightly tighter letters gain some width; set before the loop so that its measurements
        // include it.
        font.setLetterSpacing(QFont::PercentageSpacing, 97);
        while (pixels > smallestPixels && QFontMetricsF(font, this).horizontalAdvance(text_) > available) {
            font.setPixelSize(--pixels);
        }
    }
    const QFontMetricsF metrics(font, this);
    painter.setFont(font);
    painter.setPen(textSecondary_ ? resolve(ProductTextStyle::secondary, this) : ProductPalette::label().resolve(this));
    const QRectF textBox(capsulePadding, 0, available, capsuleHeight);
    // elidedText returns the text unchanged when it fits, so only text too wide at the smallest
    // size gets an ellipsis.
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(text_, Qt::ElideRight, available));
}

// --- Row

HotKeyRow::HotKeyRow(const KeysPaneServices& services, GlobalHotKeyAction action, int recorderWidth, QWidget* parent)
    : QWidget(parent),
      services_(services),
      action_(action),
      title_(new ProductLabel({}, ProductFont::system(13, QFont::Medium), this)),
      status_(new ProductLabel({}, ProductFont::system(11), this)),
      recorder_(new ShortcutRecorderButton(recorderWidth, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(rowSpacing);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(title_);
    column->addWidget(status_);
    // The texts take the stretch and the recorder none, so spare width goes to the texts and the
    // recorders line up at the right edge of the rows.
    layout->addLayout(column, 1);
    // This comes on top of the layout's own spacing, so wrapped text stays further from the
    // recorder than one rowSpacing.
    layout->addSpacing(rowSpacing);
    layout->addWidget(recorder_, 0, Qt::AlignVCenter);
    title_->setText(L10n::qtext(GlobalHotKeyActions::title(action)));
    // An action's name and the desktop's word on it can be long in some languages: they wrap
    // rather than widen the row past the recorder and the window.
    title_->setWordWrap(true);
    // The status wraps as the title does, so a long message makes the row taller rather than
    // wider.
    status_->setWordWrap(true);

    connect(recorder_, &QAbstractButton::clicked, this, [this] { record(); });
    connect(recorder_->clearButton(), &QAbstractButton::clicked, this, [this] { clear(); });
    // Comes last because it writes to the labels and the recorder; the row then shows the right
    // state before any signal arrives.
    refresh();
}

// Rebuilds the whole row from the services and keeps nothing between calls, so it may run at any
// time and for any reason. An action missing from the manager's maps simply has no shortcut or no
// status.
void HotKeyRow::refresh() {
    // The active action is optional; when nothing is recording it compares unequal to every
    // action.
    const bool recording = services_.capture && services_.capture->activeAction() == action_;
    std::optional<HotKeyDefinition> shortcut;
    std::optional<GlobalHotKeyStatus> status;
    if (auto* hotKeys = services_.hotKeys) {
        if (auto found = hotKeys->shortcuts().find(action_); found != hotKeys->shortcuts().end()) shortcut = found->second;
        if (auto found = hotKeys->statuses().find(action_); found != hotKeys->statuses().end()) status = found->second;
    }
    std::optional<DesktopBinding> desktop;
    // Without desktop triggers the binding stays empty, which the presentation takes as the X11
    // case, where the recorded shortcut itself is the key.
    if (const PortalGlobalHotKeyRegistrar* triggers = desktopTriggers(services_.hotKeys)) {
        desktop = DesktopBinding{triggers->state(), triggers->desktopTrigger(action_),
                                 PortalGlobalHotKeyRegistrar::bindsAction(action_)};
    }
    std::optional<std::string> sample;
    if (const auto found = services_.sampleShortcuts.find(action_); found != services_.sampleShortcuts.end()) {
        sample = found->second;
    }
    std::optional<GlobalHotKeyAction> sampleTakenBy;
    if (sample && !shortcut && services_.hotKeys) {  // a sample shows only where no shortcut is set
        sampleTakenBy = KeysPanePresentation::sampleTakenBy(action_, *sample, services_.hotKeys->shortcuts());
    }
    const HotKeyRowPresentation shown =
        KeysPanePresentation::row(action_, recording, shortcut, status, sample, desktop, sampleTakenBy);
    // A row that shows a sample may have no status; the label is then hidden so that its old text
    // does not stay behind.
    status_->setVisible(shown.statusText.has_value());
    if (shown.statusText) {
        status_->setText(QString::fromStdString(*shown.statusText));
        status_->setColor(shown.statusColor);
    }
    recorder_->setPresentation(shown);
    // Disabling the recorder also disables the clear button inside it, so neither can be clicked,
    // and it triggers the fade in changeEvent.
    recorder_->setEnabled(!desktopOffersNoKeys(services_.hotKeys));
}

// Starts recording for this row. Ending the old recording has to come before unregisterAll: start
// would also end it, but its cancel closure would then register the shortcuts again just as the
// new recording begins. Clicking a row that is already recording restarts it in the same way.
void HotKeyRow::record() {
    AppAnalytics::shared().interaction(AnalyticsControl::settingsHotKeyRowButton2, AnalyticsInteraction::click);
    ShortcutCaptureSession* capture = services_.capture;
    GlobalHotKeyManager* hotKeys = services_.hotKeys;
    // Checked before anything is unregistered: without a session, no closure would ever bring the
    // registrations back.
    if (!capture || !hotKeys) return;
    // Another row's recording ends first and registers every shortcut again.
    capture->stop(true);
    // No shortcut stays registered while recording, so a used combination reaches the recorder.
    hotKeys->registrar().unregisterAll();
    // The closures hold the action and the manager rather than the row, so they do not depend on
    // the row still existing when they run. The manager must outlive the recording.
    const GlobalHotKeyAction action = action_;
    capture->start(
        action,
        [hotKeys, action](const HotKeyDefinition& definition) {
            // The session is already idle when this runs. The shortcut is stored before
            // registrations resume, so the new combination is part of what gets registered.
            hotKeys->setShortcut(definition, action);
            hotKeys->resumeRegistrations(true);
        },
        [hotKeys, action] {
            // Reached by Backspace without modifiers while recording. Escape and stop(true) take
            // the cancel closure below, which leaves the saved shortcut as it was.
            hotKeys->clearShortcut(action);
            hotKeys->resumeRegistrations(false);
        },
        [hotKeys] { hotKeys->resumeRegistrations(false); });
}

void HotKeyRow::clear() {
    AppAnalytics::shared().interaction(AnalyticsControl::settingsHotKeyRowButton3, AnalyticsInteraction::click);
    // The row is not redrawn here; the pane refreshes it when the manager signals a change.
    if (services_.hotKeys) services_.hotKeys->clearShortcut(action_);
}

// --- Pane

KeysPane::KeysPane(KeysPaneServices services, QWidget* parent) : SettingsScroll(parent), services_(std::move(services)) {
    // Both sections are built before any signal is connected, because the handlers use the card,
    // the note and the rows they create.
    addContent(makeMediaKeySection());
    addContent(makeShortcutSection());

    auto refreshRows = [this] {
        for (HotKeyRow* row : rows_) row->refresh();
    };
    if (auto* capture = services_.capture) {
        // All rows refresh, not just one: when recording moves from one row to another, the first
        // has to drop its prompt and the second has to show it.
        connect(capture, &ShortcutCaptureSession::activeActionChanged, this, refreshRows);
    }
    if (auto* hotKeys = services_.hotKeys) {
        connect(hotKeys, &GlobalHotKeyManager::shortcutsChanged, this, refreshRows);
        connect(hotKeys, &GlobalHotKeyManager::statusesChanged, this, refreshRows);
    }
    if (PortalGlobalHotKeyRegistrar* triggers = desktopTriggers(services_.hotKeys)) {
        // The portal's state decides the rows' bindings, the section's note, the header's switch
        // and the guide's text, so one change has to reach all four.
        connect(triggers, &PortalGlobalHotKeyRegistrar::changed, this, [this, refreshRows] {
            refreshRows();
            refreshShortcutSection();
            refreshMediaKeyHeader();
            refreshOpenGuide();
        });
    }
    if (auto* outputs = services_.outputs) {
        connect(outputs, &PublishedOutputState::isControlEnabledChanged, this, [this] { refreshMediaKeyHeader(); });
    }
    if (auto* keys = services_.mediaKeys) {
        connect(keys, &MediaKeySwitch::mediaKeysEnabledChanged, this, [this] { refreshMediaKeyHeader(); });
        // The permission also appears in the guide, so a dialog left open while the user grants it
        // is updated in place.
        connect(keys, &MediaKeyPermission::mediaKeyPermissionGrantedChanged, this, [this] {
            refreshMediaKeyHeader();
            refreshOpenGuide();
        });
    }
}

// Returns null for an action without a row; the pane keeps ownership of the row it returns.
HotKeyRow* KeysPane::row(GlobalHotKeyAction action) const {
    for (HotKeyRow* row : rows_) {
        if (row->action() == action) return row;
    }
    return nullptr;
}

SettingsSection* KeysPane::makeMediaKeySection() {
    MediaKeySwitch* keys = services_.mediaKeys;
    SettingsSectionHeader header;
    // The switch holds no state of its own: it reads the live value, and a change goes to the key
    // controls, whose signal then refreshes the header. Without key controls it reads as off.
    header.headerToggle = Binding<bool>{[keys] { return keys && keys->mediaKeysEnabled(); },
                                        [this](const bool& on) { setMediaKeysEnabled(on); }};
    header.headerToggleAnalytics = AnalyticsControl::settingsWebsiteMediaKeysEnabled;

    auto* purpose = new ProductLabel(QString::fromStdString(WebsiteMediaKeyPermissionPresentation::purpose()),
                                     ProductFont::system(12));
    purpose->setTextStyle(ProductTextStyle::secondary);
    purpose->setWordWrap(true);
    purpose->setContentsMargins(0, 0, purposeTrailingRoom, 0);

    auto* footer = new QWidget;
    footer->setMinimumHeight(footerHeight);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(16);
    auto* link = new LinkButton(L10n::qtext("了解键盘音量控制"));
    guideLink_ = link;
    connect(link, &QAbstractButton::clicked, this,
            AnalyticsUI::action(AnalyticsControl::settingsWebsiteMediaKeysGuide, false, [this] { openGuide(); }));
    footerLayout->addWidget(link, 0, Qt::AlignBottom);
    footerLayout->addStretch(1);

    mediaKeys_ = services_.kit.settingsSection("接管系统键盘音量键", "keyboard", std::move(header), {purpose, footer});
    // The picture sits in the corner of the card's content, behind the texts.
    auto* illustration = new KeyboardIllustration(mediaKeys_);
    // Lowered below its siblings so that the picture cannot cover the texts or take the clicks
    // meant for the link.
    illustration->lower();
    // Installed only once the card, the link and the picture exist, since eventFilter leads to
    // placeIllustration, which uses all three. The link is watched as well because its position
    // decides whether the picture fits.
    mediaKeys_->installEventFilter(this);
    link->installEventFilter(this);
    refreshMediaKeyHeader();
    return mediaKeys_;
}

SettingsSection* KeysPane::makeShortcutSection() {
    shortcutNote_ = new ProductLabel({}, ProductFont::system(12));
    shortcutNote_->setTextStyle(ProductTextStyle::secondary);
    shortcutNote_->setWordWrap(true);
    auto* change = new LinkButton(L10n::qtext("在桌面中更改按键…"));
    changeDesktopKeys_ = change;
    connect(change, &QAbstractButton::clicked, this, [this] {
        // The triggers are looked up at the time of the click, so the button holds no pointer that
        // could go stale.
        if (PortalGlobalHotKeyRegistrar* triggers = desktopTriggers(services_.hotKeys)) triggers->requestChange();
    });
    auto* section = services_.kit.settingsSection("全局快捷键", "keyboard", {}, {shortcutNote_, change});
    refreshShortcutSection();
    // Measured once for all rows, so every recorder has the same width whatever shortcut it holds.
    const int width = sharedRecorderWidth();
    for (const GlobalHotKeyAction action : GlobalHotKeyActions::allCases) {
        // The divider goes before each row except the first, so none is left at the end of the
        // list.
        if (!rows_.empty()) section->addRow(new ProductDivider);
        auto* row = new HotKeyRow(services_, action, width);
        rows_.push_back(row);
        section->addRow(row);
    }
    return section;
}

void KeysPane::refreshShortcutSection() {
    const PortalGlobalHotKeyRegistrar* triggers = desktopTriggers(services_.hotKeys);
    // An empty state selects the X11 note; under a portal, the change button appears only as the
    // presentation decides from the state and canRequestChange.
    const ShortcutSectionPresentation shown = KeysPanePresentation::shortcutSection(
        triggers ? std::optional(triggers->state()) : std::nullopt, triggers && triggers->canRequestChange());
    shortcutNote_->setText(QString::fromStdString(shown.note));
    changeDesktopKeys_->setVisible(shown.showsChangeButton);
}

void KeysPane::refreshMediaKeyHeader() {
    const MediaKeySwitch* keys = services_.mediaKeys;
    const bool noDesktopKeys = desktopOffersNoKeys(services_.hotKeys);
    const bool controlEnabled = keys && services_.outputs && services_.outputs->isControlEnabled();
    // The switch needs key controls, an output whose control is enabled and a desktop that can
    // deliver keys. A missing permission alone does not disable it; it only shows in the status.
    mediaKeys_->setHeaderToggleDisabled(!controlEnabled || noDesktopKeys);
    std::optional<std::string> status;
    // A desktop without global keys takes precedence over a missing permission, since granting
    // that would not make the keys work. When neither applies, the empty status clears the earlier
    // text.
    if (noDesktopKeys) status = "当前不可用";
    else if (!keys || !keys->mediaKeyPermissionGranted()) status = "未授权";
    mediaKeys_->setHeaderStatus(std::move(status));
    mediaKeys_->refresh();
}

void KeysPane::setMediaKeysEnabled(bool enabled) {
    if (MediaKeySwitch* keys = services_.mediaKeys) keys->setMediaKeysEnabled(enabled);
}

ProductInfoDialogConfiguration KeysPane::guide() const {
    return OptionalSetupGuides::keyboard(services_.mediaKeys && services_.mediaKeys->mediaKeyPermissionGranted(),
                                         !desktopOffersNoKeys(services_.hotKeys));
}

void KeysPane::openGuide() {
    // While a recording runs, the application-wide key filter swallows every key press, so the
    // dialog could not be used from the keyboard until the recording ends.
    if (services_.capture) services_.capture->stop(true);
    services_.supportDialog.setItem(guide());
}

void KeysPane::refreshOpenGuide() {
    const auto& shown = services_.supportDialog.item();
    // Leaves other dialogs alone and does not reopen a guide that the user has closed.
    if (!shown || shown->id != guideID) return;
    const ProductInfoDialogConfiguration fresh = guide();
    // Starts from the dialog as it is shown and replaces only the parts that depend on permission
    // and desktop state; the id stays, so later refreshes still recognise it.
    ProductInfoDialogConfiguration rewritten = *shown;
    rewritten.status = fresh.status;
    rewritten.statusIsPositive = fresh.statusIsPositive;
    rewritten.actions = fresh.actions;
    services_.supportDialog.setItem(std::move(rewritten));
}

void KeysPane::cancelRecording() {
    // Asks for the cancel closure, which registers the shortcuts again; a plain stop would leave
    // them all unregistered.
    if (services_.capture && services_.capture->activeAction()) services_.capture->stop(true);
}

void KeysPane::showEvent(QShowEvent* event) {
    SettingsScroll::showEvent(event);
    // The top-level window is known for certain only once the pane is shown, and it can differ at
    // a later show. The filter then moves to the new window, so the old one can no longer cancel a
    // recording.
    QWidget* top = window();
    if (top == watchedWindow_) return;
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    top->installEventFilter(this);
}

void KeysPane::placeIllustration() {
    auto* illustration = mediaKeys_->findChild<KeyboardIllustration*>(QString(), Qt::FindDirectChildrenOnly);
    if (!illustration) return;
    // Inside the card's padding, so that the keys fade out before its edges rather than being cut.
    const QRect content = mediaKeys_->body()->geometry();
    // QRect's right() and bottom() name the last pixel inside, hence the 1. Content at x 16 and
    // 400 wide has right() 415, so a picture 160 wide goes to x 256 and ends on pixel 415.
    illustration->move(content.right() + 1 - illustration->width(), content.bottom() + 1 - illustration->height());
    // A link too long to leave the picture room (some languages) keeps its text clear of it, and
    // the card then keeps no room for the picture either.
    const QRect link(guideLink_->mapTo(mediaKeys_, QPoint(0, 0)), guideLink_->size());
    // Both positions are in the card's coordinates. With the picture at x 256, a link whose last
    // pixel is 243 fits and one ending at 244 does not.
    const bool fits = link.right() + illustrationGap < illustration->x();
    illustration->setVisible(fits);
    // A new minimum height can resize the card and lead back here. The test compares horizontal
    // positions only, so a change of height alone cannot flip the result and start a loop.
    guideLink_->parentWidget()->setMinimumHeight(fits ? footerHeight : 0);
}

bool KeysPane::eventFilter(QObject* watched, QEvent* event) {
    const bool cardResized = watched == mediaKeys_ && event->type() == QEvent::Resize;
    if (cardResized || (watched == guideLink_ && event->type() == QEvent::Move)) {
        placeIllustration();
    } else if (watched == watchedWindow_) {
        // The monitor hears only this app's keys: a recording must not keep every global
        // shortcut unregistered while the window sits in the background.
        const auto type = event->type();
        // A state change counts only when it leaves the window minimised; maximising or restoring
        // it lets the recording go on.
        if (type == QEvent::WindowDeactivate || type == QEvent::Hide ||
            (type == QEvent::WindowStateChange && watchedWindow_->isMinimized())) {
            cancelRecording();
        }
    }
    // The pane only watches: each event is passed on to the base class, and none is consumed here.
    return SettingsScroll::eventFilter(watched, event);
}

}  // namespace tessaly
