/*
 * Shows an application list as a column of rows, with tab groups and extension prompts under those
 * that stand for browsers. The column matches wanted rows to its items by key, keeps entries that
 * remain, creates new ones and fades out the rest. On a refresh, entries read the panel through
 * the rows builder and the tab groups, then the column measures them and assigns their positions.
 * An entry reports a changed height through heightChanged, which leads back to relayout. Items
 * must keep their address while they live, because animator callbacks hold raw pointers to them.
 */
#include "panel/rows/ApplicationRowsView.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "panel/BrowserTabSource.h"
#include "panel/BrowserTabViewFactory.h"
#include "panel/PanelServices.h"
#include "panel/PanelContext.h"
#include "panel/rows/ApplicationDropTargets.h"
#include "panel/rows/ApplicationOutputDragSession.h"
#include "panel/rows/ApplicationVolumeRow.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelDisclosure.h"
#include "panel/visual/PanelVisualElements.h"
#include "panel/visual/QuickPanelNameHelp.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// A quarter turn in radians: the group chevron rests at 0 when open and at minus this angle when
// collapsed.
constexpr double quarterTurn = 1.5707963267948966;

// A text button of the prompt: plain, or white on a blue rounded rectangle.
class PromptButton final : public QAbstractButton {
public:
    PromptButton(const QString& title, bool filled, QWidget* parent) : QAbstractButton(parent), filled_(filled) {
        setText(title);
        setFont(ProductFont::system(11));
        setCursor(Qt::PointingHandCursor);
        // The Tab key reaches the button, but a click does not take the keyboard focus from
        // another widget.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // With the fixed size policy a layout gives the button exactly this size. For text 40 wide and
    // 14 high, the filled button is 40 + 16 + 1 = 57 by 14 + 6 = 20, and the plain one 41 by 14.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const int padX = filled_ ? 8 : 0, padY = filled_ ? 3 : 0;
        return {metrics.horizontalAdvance(text()) + 2 * padX + 1, metrics.height() + 2 * padY};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Set before anything is painted, so a pressed button dims its fill and its text together.
        if (isDown()) painter.setOpacity(0.8);
        QColor text = PanelTextStyles::resolve(PanelTextStyle::secondary, this);
        if (filled_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ProductPalette::systemBlue().resolve(this));
            painter.drawRoundedRect(QRectF(rect()), 5, 5);
            text = Qt::white;
        }
        painter.setPen(text);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, this->text());
    }

private:
    bool filled_;
};

// The browser's picture beside a group without an application row: the symbol of its kind.
class BrowserIcon final : public QWidget {
public:
    BrowserIcon(BrowserKind browser, QWidget* parent) : QWidget(parent), browser_(browser) {
        setFixedSize(22, 22);
        // Clicks on the picture go to the widget beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const std::string symbol = browser_ == BrowserKind::safari ? "safari" : "network";
        // The inset of 2 on each side leaves the symbol 18 by 18 of the 22 by 22 widget.
        SystemSymbol::paint(painter, symbol, QRectF(rect()).adjusted(2, 2, -2, -2),
                            PanelTextStyles::resolve(PanelTextStyle::secondary, this));
    }

private:
    BrowserKind browser_;
};

// The length is passed along with the pointer, so the name need not end in a null character.
QString displayName(BrowserKind browser) { return QString::fromUtf8(browser.shortName().data(), static_cast<int>(browser.shortName().size())); }

}  // namespace

// --- Transition effect

void RowTransitionEffect::setOpacity(double opacity) {
    // An unchanged value asks for no repaint, which matters because applyTransition sets both
    // values on each refresh of a faded row.
    if (opacity == opacity_) return;
    opacity_ = opacity;
    update();
}

void RowTransitionEffect::setScale(double scale) {
    if (scale == scale_) return;
    scale_ = scale;
    update();
}

// At full opacity and natural size the source is drawn directly, without a detour through a
// pixmap; at zero opacity nothing is drawn. In between, the widget is rendered to a pixmap, which
// is then drawn scaled and see-through as one picture, so overlapping parts do not show through
// one another.
void RowTransitionEffect::draw(QPainter* painter) {
    if (opacity_ >= 1 && scale_ == 1) {
        drawSource(painter);
        return;
    }
    if (opacity_ <= 0) return;
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    const QRectF bounds = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates));
    painter->save();
    painter->setOpacity(painter->opacity() * opacity_);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = bounds.center();
    // Moving the origin to the centre, scaling and moving back keeps the centre still, so the row
    // shrinks evenly from all sides instead of towards its top left corner.
    painter->translate(centre);
    painter->scale(scale_, scale_);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

// --- Prompt

BrowserExtensionPrompt::BrowserExtensionPrompt(const BrowserTabGroups& groups, BrowserKind browser, QWidget* parent)
    : QWidget(parent), dismiss_(new PromptButton(L10n::qtext("不再提示"), false, this)),
      enable_(new PromptButton(L10n::qtext("去开启"), true, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 6, 4, 10);
    layout->setSpacing(10);
    auto* text = new ProductLabel(L10n::qtext("开启标签页独立调音？"), ProductFont::system(11), this);
    text->setTextStyle(ProductTextStyle::secondary);
    // Wrapped text makes the prompt's height depend on its width, which entryHeight has to take
    // into account.
    text->setWordWrap(true);
    text->setContentsMargins(3, 0, 0, 0);
    layout->addWidget(text, 1, Qt::AlignVCenter);
    layout->addWidget(dismiss_, 0, Qt::AlignVCenter);
    layout->addWidget(enable_, 0, Qt::AlignVCenter);
    // The groups answer from the panel at the moment of the click.
    connect(dismiss_, &QAbstractButton::clicked, this,
            AnalyticsUI::action(AnalyticsControl::browserPromptDismiss, false, [groups] { groups.dismissPrompt(); }));
    // Both click handlers hold their own copy of the groups, since the reference given to the
    // constructor need not last until a click.
    connect(enable_, &QAbstractButton::clicked, this,
            AnalyticsUI::action(AnalyticsControl::browserPromptEnable, false, [groups, browser] { groups.enable(browser); }));
}

// --- Entry

ApplicationRowEntry::ApplicationRowEntry(ApplicationRowsContext& context, const AudioApplication& application,
                                         QWidget* parent)
    : QWidget(parent), context_(context), rows_(context.panel, context.session), groups_(context.panel, context.windows),
      application_(application), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    const std::string id = application.bundleID();
    ApplicationVolumeRow::Callbacks callbacks;
    // The callbacks read application_ when they run, so they act on the application last passed to
    // refresh and not on the one the entry was built with.
    callbacks.setVolume = [this](float volume) { rows_.setVolume(application_->bundleID(), volume, context_.volumeChanged); };
    callbacks.editingChanged = [this](bool editing) {
        if (context_.editingChanged) context_.editingChanged(editing);
    };
    callbacks.toggleMute = [this] { rows_.toggleMute(application_->bundleID()); };
    callbacks.toggleBrowser = [this] { rows_.toggleBrowser(*application_); };
    callbacks.perform = [this](const ApplicationMenuAction& action) { rows_.perform(action, *application_); };
    row_ = new ApplicationVolumeRow({context.scheduler, context.reduceMotion, context.session, context.launcher},
                                    {application}, std::move(callbacks), this);
    // The delegate keeps the identifier by value as the anchor of a drop on this row. Without a
    // listed provider the list is empty, and canAcceptReorder then refuses the drop.
    row_->setDropDelegate(std::make_unique<ApplicationReorderDropDelegate>(
        context.session, id,
        [this, id](const std::string& dragged) {
            return rows_.canAcceptReorder(dragged, id, context_.listed ? context_.listed() : std::vector<std::string>{});
        },
        [this, id](const std::string& dragged, bool after) {
            return rows_.reorder(dragged, id, after, context_.visibleOrder ? context_.visibleOrder() : std::vector<std::string>{});
        }));
    column_->addWidget(row_);
    // browser_ is still unset here, so this first refresh also builds the tab group if the row
    // stands for a browser. The column connects to heightChanged only after construction and
    // measures the new entry in its own relayout.
    refresh(&application);
}

// Builds an entry without a volume row: a header with the browser's icon, name and folding button
// takes its place. The browser is known from the start, so the group is built here directly,
// whereas an entry for an application builds it in refresh.
ApplicationRowEntry::ApplicationRowEntry(ApplicationRowsContext& context, BrowserKind supplemental, QWidget* parent)
    : QWidget(parent), context_(context), rows_(context.panel, context.session), groups_(context.panel, context.windows),
      browser_(supplemental), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(8);
    headerLayout->addWidget(new BrowserIcon(supplemental, header));
    groupButton_ = new PanelContentButton(header);
    groupButton_->setFixedSize(76, 34);
    groupButton_->setCursor(Qt::PointingHandCursor);
    auto* buttonLayout = new QHBoxLayout(groupButton_);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(3);
    auto* name = new PanelElidedLabel(ProductFont::system(12, QFont::Medium), groupButton_);
    name->setFullText(displayName(supplemental));
    quickPanelNameHelp(context.scheduler, name, displayName(supplemental));
    buttonLayout->addWidget(name);
    groupChevron_ = new PanelSymbolView("chevron.down", 9, {12, 24}, groupButton_);
    groupChevron_->setColor(PanelTextStyles::color(PanelTextStyle::secondary));
    buttonLayout->addWidget(groupChevron_);
    buttonLayout->addStretch(1);
    groupButton_->setAccessibleName(displayName(supplemental) + " · " + L10n::qtext("浏览器标签页"));
    headerLayout->addWidget(groupButton_);
    headerLayout->addStretch(1);
    if (context.browserTabViews) {
        BrowserExtensionMenuArguments menu{context.panel.browserTabs(), supplemental};
        menu.openTabSettings = [&windows = context.windows] { windows.showSettings(true, std::nullopt); };
        menu.feedback = [groups = groups_](const std::optional<std::string>& message) { groups.feedback(message); };
        menu_ = context.browserTabViews->makeExtensionMenu(std::move(menu), header);
        headerLayout->addWidget(menu_);
    }
    column_->addWidget(header);
    // The animated value is 1 for open and 0 for collapsed. At 0.25 the chevron stands at three
    // quarters of the turn, about -1.18 radians.
    groupChevronMotion_ = std::make_unique<PanelAnimator>(context.scheduler, context.reduceMotion, [this](double open) {
        groupChevron_->setRotation(-quarterTurn * (1 - open));
    }, groups_.isExpanded(supplemental) ? 1 : 0);
    // Sets the resting angle directly, because refresh starts the animator only when its target
    // changes.
    groupChevron_->setRotation(groups_.isExpanded(supplemental) ? 0 : -quarterTurn);
    connect(groupButton_, &QAbstractButton::clicked, this,
            AnalyticsUI::action(AnalyticsControl::browserTabsDisclosure, false, [this] { groups_.toggle(*browser_); }));
    buildGroup(4);
    refresh(nullptr);
}

ApplicationRowEntry::~ApplicationRowEntry() = default;

// Needs browser_ to be set. The tab list goes into the disclosure before the first setExpanded, so
// there is content to show when the group starts open. Each step of the disclosure's progress is
// passed on as heightChanged, which lets the column move the rows below along with it.
void ApplicationRowEntry::buildGroup(int topSpacing) {
    disclosure_ = new PanelDisclosure(context_.scheduler, context_.reduceMotion, this);
    tabsTopSpacing_ = topSpacing;
    buildTabList();
    disclosure_->setExpanded(groups_.isShownOpen(*browser_), false);
    connect(disclosure_, &PanelDisclosure::progressChanged, this, &ApplicationRowEntry::heightChanged);
    column_->addWidget(disclosure_);
    prompt_ = new BrowserExtensionPrompt(groups_, *browser_, this);
    prompt_->setVisible(groups_.showsBrowserPrompt(*browser_));
    column_->addWidget(prompt_);
}

// Also called to replace the list when the displayed tab controller changes. Without a view
// factory tabs_ stays null and the disclosure gets an empty widget, so the rest of the entry works
// unchanged; code that uses tabs_ has to test it first.
void ApplicationRowEntry::buildTabList() {
    tabs_ = nullptr;
    if (!context_.browserTabViews) {
        disclosure_->setChild(new QWidget());
        return;
    }
    BrowserTabListArguments arguments{context_.panel.displayedBrowserTabs(), *browser_, context_.scheduler};
    arguments.topSpacing = tabsTopSpacing_;
    arguments.editingChanged = [this](bool editing) {
        if (context_.editingChanged) context_.editingChanged(editing);
    };
    arguments.volumeChanged = [this] {
        if (context_.volumeChanged) context_.volumeChanged();
    };
    arguments.feedback = [groups = groups_](const std::optional<std::string>& message) { groups.feedback(message); };
    tabs_ = context_.browserTabViews->makeTabList(std::move(arguments), nullptr);
    tabs_->setControlsEnabled(context_.panel.controlsActive());
    disclosure_->setChild(tabs_);
}

// Brings the group in line with the panel, touching only what differs. The tab list is renewed
// first, since the later steps act on tabs_. An entry without a browser has no group and returns
// at once.
void ApplicationRowEntry::refreshGroup() {
    if (!browser_ || !disclosure_) return;
    const BrowserKind browser = *browser_;
    if (tabs_ && &tabs_->tabs() != &context_.panel.displayedBrowserTabs()) {
        // Demonstration mode came or went: the rows follow the controller now displayed.
        buildTabList();
        Q_EMIT heightChanged();
    }
    if (tabs_) tabs_->setControlsEnabled(context_.panel.controlsActive());
    const bool open = groups_.isShownOpen(browser);
    if (open != disclosure_->isExpanded()) disclosure_->setExpanded(open);
    const bool prompt = groups_.showsBrowserPrompt(browser);
    // isVisibleTo tells whether the prompt would show if this entry did. Plain isVisible is false
    // whenever a parent is hidden, so a prompt in a closed panel would look changed on each
    // refresh.
    if (prompt != prompt_->isVisibleTo(this)) {
        prompt_->setVisible(prompt);
        Q_EMIT heightChanged();
    }
    if (groupButton_) {
        const bool details = groups_.hasBrowserDetails(browser);
        // Without tabs there is nothing to unfold, so the button is disabled and the chevron
        // hidden. The collapsed state is left alone and applies again when tabs appear.
        groupButton_->setEnabled(details);
        groupChevron_->setVisible(details);
        const double expanded = groups_.isExpanded(browser) ? 1 : 0;
        // The comparison uses the target and not the current value, so a refresh in the middle of
        // a turn does not start it again.
        if (groupChevronMotion_->target() != expanded) groupChevronMotion_->animate(expanded);
    }
}

// Takes the application's new state, or null for an entry that has only a browser header. The
// group is exchanged before the row's inputs are filled, because browserHasDetails and
// browserExpanded are worked out from browser_.
void ApplicationRowEntry::refresh(const AudioApplication* application) {
    setEnabled(context_.panel.controlsActive());
    if (application && row_) {
        application_ = *application;
        const auto browser = context_.panel.rowBrowser(*application);
        if (browser != browser_) {
            // The browser this row stands for changed: its group goes, and another comes.
            delete disclosure_;
            delete prompt_;
            disclosure_ = nullptr;
            tabs_ = nullptr;
            prompt_ = nullptr;
            // The old pointers are cleared by now. If the row no longer stands for a browser, no
            // new group is built and refreshGroup returns early on the empty browser_.
            browser_ = browser;
            if (browser_) buildGroup(2);
            Q_EMIT heightChanged();
        }
        ApplicationVolumeRow::Inputs inputs{*application};
        inputs.menuState = rows_.menuState(*application);
        inputs.dragEnabled = rows_.dragEnabled();
        inputs.browserHasDetails = browser_ && groups_.hasBrowserDetails(*browser_);
        inputs.browserExpanded = browser_ && groups_.isExpanded(*browser_);
        row_->setInputs(std::move(inputs));
        row_->setInsertionMark(rows_.insertionMarkOffset(application->bundleID()));
    }
    refreshGroup();
}

bool ApplicationRowEntry::showsBackground() const { return browser_ && groups_.showsBackground(*browser_); }

// Activating the layout first makes it take in pending changes, such as a prompt just shown or
// hidden, so the result is current. The width counts only when some content, such as wrapped text,
// has a height that depends on it.
int ApplicationRowEntry::entryHeight(int width) const {
    const_cast<QVBoxLayout*>(column_)->activate();
    return column_->hasHeightForWidth() ? column_->totalHeightForWidth(width) : column_->totalSizeHint().height();
}

// --- Column

struct ApplicationRowsColumn::Item {
    // A bundle identifier, or the result of browserKey for a header entry. A leaving item may
    // share its key with a newcomer, which is why lookups skip leaving items.
    std::string key;
    ApplicationRowEntry* entry = nullptr;
    BrowserVolumeGroupBackground* background = nullptr;
    // An installed effect belongs to its widget, and setGraphicsEffect(nullptr) deletes it. This
    // pointer and the one below must therefore be cleared in the same step.
    QGraphicsOpacityEffect* backgroundEffect = nullptr;
    RowTransitionEffect* effect = nullptr;
    // The top edge of the row within the column. presence runs from 0 to 1 as the entry appears
    // and back to 0 as it leaves.
    std::unique_ptr<PanelAnimator> y;
    std::unique_ptr<PanelAnimator> presence;
    std::unique_ptr<PanelAnimator> backgroundOpacity;
    // The resting opacity that presence is multiplied by: 1, or less for a dragged row or inactive
    // controls.
    double rowOpacity = 1;
    int height = 0;
    // False until the first relayout, so a new item takes its first position and background
    // without a transition.
    bool placed = false;
    // Set once and not taken back: a row that returns during its fade gets a new item.
    bool leaving = false;
};

// The prefix keeps browser entries apart from bundle identifiers, as both serve as keys in the
// same list.
std::string ApplicationRowsColumn::browserKey(BrowserKind browser) { return "browser:" + std::string(browser.rawValue()); }

ApplicationRowsColumn::ApplicationRowsColumn(ApplicationRowsContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Defined here, where Item is complete, as destroying the items requires. Members go before the
// QWidget base deletes its children, so the animators are gone before the widgets their callbacks
// touch.
ApplicationRowsColumn::~ApplicationRowsColumn() = default;

ApplicationRowsColumn::Item* ApplicationRowsColumn::find(const std::string& key) const {
    for (const auto& item : items_) {
        if (item->key == key && !item->leaving) return item.get();
    }
    return nullptr;
}

// Rebuilds the item list in three passes: collect the wanted keys, reuse or create an item for
// each, then mark what is left over as leaving. Reused entries keep their widgets, so a running
// drag or animation in them is not cut off by a reorder. Refreshing comes before the final
// relayout, because content decides the heights.
void ApplicationRowsColumn::setRows(const std::vector<AudioApplication>& rows, bool includesUnlistedBrowsers) {
    std::vector<std::string> keys;
    applications_.clear();
    for (const auto& application : rows) {
        // emplace fails for an identifier already present, so the first of several equal rows
        // counts and no key is listed twice.
        if (applications_.emplace(application.bundleID(), application).second) keys.push_back(application.bundleID());
    }
    if (includesUnlistedBrowsers) {
        for (BrowserKind browser : context_.panel.supplementalBrowsers()) keys.push_back(browserKey(browser));
    }

    std::vector<std::unique_ptr<Item>> ordered;
    for (const auto& key : keys) {
        // Items already taken over leave a null pointer behind in items_, hence the test before
        // the key is read.
        auto found = std::find_if(items_.begin(), items_.end(),
                                  [&](const auto& item) { return item && item->key == key && !item->leaving; });
        if (found != items_.end()) {
            ordered.push_back(std::move(*found));
            continue;
        }
        auto item = std::make_unique<Item>();
        item->key = key;
        if (auto application = applications_.find(key); application != applications_.end()) {
            item->entry = new ApplicationRowEntry(context_, application->second, this);
        } else {
            BrowserKind browser = BrowserKind::safari;
            // Finds the kind by comparing the key each kind would produce, so the key format is
            // known to browserKey alone.
            for (BrowserKind kind : BrowserKind::allCases) {
                if (browserKey(kind) == key) browser = kind;
            }
            item->entry = new ApplicationRowEntry(context_, browser, this);
        }
        item->background = new BrowserVolumeGroupBackground(this);
        item->background->hide();
        // Puts the background behind its siblings, so that it does not cover the entries.
        item->background->lower();
        // The item lives on the heap, so this pointer stays valid when its unique_ptr moves
        // between vectors.
        Item* raw = item.get();
        item->y = std::make_unique<PanelAnimator>(context_.scheduler, context_.reduceMotion, [this, raw](double) {
            place(*raw);
        }, 0, PanelMotion::reorder());
        item->presence = std::make_unique<PanelAnimator>(context_.scheduler, context_.reduceMotion, [this, raw](double) {
            applyTransition(*raw);
        }, 0);
        item->backgroundOpacity = std::make_unique<PanelAnimator>(context_.scheduler, context_.reduceMotion, [raw](double v) {
            // An effect only while the background fades: at rest it is drawn as it is.
            if (v > 0 && v < 1) {
                if (!raw->backgroundEffect) {
                    raw->backgroundEffect = new QGraphicsOpacityEffect(raw->background);
                    raw->background->setGraphicsEffect(raw->backgroundEffect);
                }
                raw->backgroundEffect->setOpacity(v);
            } else if (raw->backgroundEffect) {
                raw->background->setGraphicsEffect(nullptr);
                raw->backgroundEffect = nullptr;
            }
            raw->background->setVisible(v > 0);
        }, 0);
        // No animated moves here: the disclosure reports each step of its own motion, and the rows
        // below simply follow the height of that step.
        connect(item->entry, &ApplicationRowEntry::heightChanged, this, [this] { relayout(false); });
        item->entry->show();
        item->presence->animate(1);
        ordered.push_back(std::move(item));
    }
    // Entries that are no longer listed fade out where they stand, then go.
    for (auto& item : items_) {
        if (!item) continue;
        if (!item->leaving) {
            item->leaving = true;
            item->entry->setEnabled(false);
            item->entry->setAcceptDrops(false);
            Item* raw = item.get();
            // Removal waits for the scheduler because this completion belongs to an animator owned
            // by the item. Erasing the item here would destroy the animator while it is still
            // calling.
            item->presence->animate(0, [this, raw] {
                // The column may be gone by the next turn; the item is looked up again through it.
                context_.scheduler.after(Duration::zero(), [column = QPointer<ApplicationRowsColumn>(this), raw] {
                    if (!column) return;
                    auto& items = column->items_;
                    auto found = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.get() == raw; });
                    if (found == items.end()) return;
                    raw->entry->deleteLater();
                    raw->background->deleteLater();
                    items.erase(found);
                });
            });
        }
        // Leaving items stay in the list behind the listed ones, including those from earlier
        // calls whose fade is not over yet.
        ordered.push_back(std::move(item));
    }
    items_ = std::move(ordered);
    for (auto& item : items_) {
        if (item->leaving) continue;
        auto application = applications_.find(item->key);
        refreshItem(*item, application == applications_.end() ? nullptr : &application->second);
    }
    relayout(true);
}

void ApplicationRowsColumn::refresh() {
    for (auto& item : items_) {
        if (item->leaving) continue;
        auto application = applications_.find(item->key);
        refreshItem(*item, application == applications_.end() ? nullptr : &application->second);
    }
    relayout(false);
}

// Ignores a row that is not listed. The stored copy is replaced as well, since a later refresh
// reads from applications_ and would otherwise bring back the old state. A group that changes
// height leads to relayout through heightChanged.
void ApplicationRowsColumn::updateRow(const AudioApplication& row) {
    Item* item = find(row.bundleID());
    auto application = applications_.find(row.bundleID());
    if (!item || application == applications_.end()) return;
    application->second = row;
    refreshItem(*item, &application->second);
}

// The entry is refreshed first, because showsBackground depends on the browser that the refresh
// may change. A null application means a browser header, which cannot be dragged as a row and so
// has only the two opacities for active and inactive controls.
void ApplicationRowsColumn::refreshItem(Item& item, const AudioApplication* application) {
    item.entry->refresh(application);
    const ApplicationRowsBuilder rows(context_.panel, context_.session);
    item.rowOpacity = application ? rows.rowOpacity(item.key) : (context_.panel.controlsActive() ? 1.0 : 0.55);
    applyTransition(item);
    const double background = item.entry->showsBackground() ? 1 : 0;
    // As with the chevron, only a new target starts a fade. Before the first placement the
    // background jumps to its state, so a list that opens with an expanded group shows it at once.
    if (item.backgroundOpacity->target() != background) {
        if (item.placed) {
            item.backgroundOpacity->animate(background);
        } else {
            item.backgroundOpacity->jump(background);
        }
    }
}

// Combines the fade with the row's resting opacity. Halfway in with inactive controls, presence
// 0.5 and rowOpacity 0.55 give an opacity of 0.275 and a scale of 0.98 + 0.01 = 0.99. A dragged
// row keeps its effect at full presence, since its opacity stays at 0.25.
void ApplicationRowsColumn::applyTransition(Item& item) {
    const double presence = item.presence->value();
    const double opacity = presence * item.rowOpacity;
    const double scale = 0.98 + 0.02 * presence;
    // An effect only while the entry is see-through or scaled: at rest it is drawn as it is.
    if (opacity >= 1 && scale >= 1) {
        if (item.effect) {
            item.entry->setGraphicsEffect(nullptr);
            item.effect = nullptr;
        }
        return;
    }
    if (!item.effect) {
        item.effect = new RowTransitionEffect(item.entry);
        item.entry->setGraphicsEffect(item.effect);
    }
    item.effect->setOpacity(opacity);
    item.effect->setScale(scale);
}

// Stacks the items that are not leaving from top to bottom, with spacing between neighbours only.
// Two rows of 34 and 40 start at 0 and 34 + spacing, and the column becomes 74 + spacing high.
// Positions change through the y animator; animateMoves decides whether a resting row glides to
// its new place or jumps there.
void ApplicationRowsColumn::relayout(bool animateMoves) {
    const int entryWidth = std::max(0, width() - leadingInset - trailingInset);
    const ApplicationRowsBuilder rows(context_.panel, context_.session);
    int y = 0;
    bool first = true;
    for (auto& item : items_) {
        if (item->leaving) continue;
        if (!first) y += spacing;
        first = false;
        item->height = item->entry->entryHeight(entryWidth);
        const bool landing = rows.isLanding(item->key);
        if (!item->placed || landing) {
            item->y->jump(y);
        } else if (item->y->target() != y) {
            // A row already on its way is sent on to the new target even when animateMoves is
            // false, as a jump would break off its visible motion.
            if (animateMoves || item->y->isRunning()) {
                item->y->animate(y);
            } else {
                item->y->jump(y);
            }
        } else {
            // The position is unchanged, but the width or the height may not be, so the frame is
            // applied again without the animator.
            place(*item);
        }
        item->placed = true;
        y += item->height;
    }
    for (auto& item : items_) {
        // Leaving rows add nothing to the height. They keep their last y and only take over the
        // current width.
        if (item->leaving) place(*item);
    }
    if (y != contentHeight_) {
        // Stored before setFixedHeight, which can lead through resizeEvent back into relayout.
        // That inner call then finds the same height and stops there.
        contentHeight_ = y;
        setFixedHeight(contentHeight_);
        updateGeometry();
    }
}

// Applies the animated top edge, rounded to whole pixels, to both the entry and its background, so
// the two move together.
void ApplicationRowsColumn::place(Item& item) {
    const int entryWidth = std::max(0, width() - leadingInset - trailingInset);
    const QRect frame(leadingInset, static_cast<int>(std::lround(item.y->value())), entryWidth, item.height);
    item.entry->setGeometry(frame);
    item.background->setArea(frame);
}

void ApplicationRowsColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width can change how text wraps and so the heights; the rows are placed again without
    // gliding, to keep up with the resize.
    relayout(false);
}

std::vector<std::string> ApplicationRowsColumn::keys() const {
    std::vector<std::string> result;
    for (const auto& item : items_) {
        if (!item->leaving) result.push_back(item->key);
    }
    return result;
}

ApplicationRowEntry* ApplicationRowsColumn::entry(const std::string& key) const {
    Item* item = find(key);
    return item ? item->entry : nullptr;
}

ApplicationVolumeRow* ApplicationRowsColumn::row(const std::string& bundleID) const {
    auto* found = entry(bundleID);
    return found ? found->row() : nullptr;
}

// Where the row will come to rest, not where it is drawn now; rounded in the same way as in place.
// None for a key that is unknown or leaving.
std::optional<int> ApplicationRowsColumn::targetY(const std::string& key) const {
    Item* item = find(key);
    if (!item) return std::nullopt;
    return static_cast<int>(std::lround(item->y->target()));
}

bool ApplicationRowsColumn::isMoving(const std::string& key) const {
    Item* item = find(key);
    return item && item->y->isRunning();
}

QSize ApplicationRowsColumn::sizeHint() const { return {320, contentHeight_}; }

// The width is ignored: the height comes from the last relayout, which already measured the
// entries at the column's actual width.
int ApplicationRowsColumn::heightForWidth(int) const { return contentHeight_; }

}  // namespace tessaly
