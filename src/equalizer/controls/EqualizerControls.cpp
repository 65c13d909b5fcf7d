/*
 * Builds the working widgets of the equaliser editor: the header, the preset controls and menus,
 * the row of preset actions and the ten band columns. User input goes to methods of the
 * EqualizerEditor, whose changed signal makes the widgets read the state again instead of updating
 * themselves. Spectrum levels take a path of their own, through refreshLevels() and frames from
 * the editor's scheduler. The widgets hold the editor by plain reference and must be gone before
 * it, while the menus and the slider callbacks guard it with a QPointer.
 */
#include "equalizer/controls/EqualizerControls.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductDimming.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "design/controls/ProductSymbolButton.h"
#include "equalizer/controls/EqualizerBandMath.h"
#include "equalizer/editor/EqualizerEditor.h"
#include "equalizer/controls/EqualizerGlobalTargetIcon.h"
#include "equalizer/controls/GraphicGainSlider.h"
#include "foundation/l10n/L10n.h"
#include "model/tone/ToneEqualizerStore.h"
#include "platform/desktop/workspace/ApplicationIcon.h"

#include <QActionGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tessaly {
namespace {

constexpr const char* compactTitleKey = "quick_panel.equalizer.title";

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A symbol button of the editor in a fixed frame. It never takes focus, so pressing it leaves the
// name field's focus where it is.
ProductSymbolButton* symbolButton(const char* symbol, QSize frame, qreal symbolSide, QWidget* parent) {
    auto* button = new ProductSymbolButton(symbol, frame, symbolSide, parent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(frame);
    return button;
}

// A plain text button ("完成", "取消", a preset's name) in a colour of its own.
class TextButton : public QAbstractButton {
public:
    // The colour is a function of the widget and is asked again at every paint, so the button
    // follows a change of appearance without having to be told.
    TextButton(const QString& text, QFont font, std::function<QColor(const QWidget*)> color, QWidget* parent)
        : QAbstractButton(parent), color_(std::move(color)) {
        setText(text);
        setFont(font);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(24);
    }
    void setLeading(bool leading) { leading_ = leading; }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 4, 24}; }
    // Only a left-aligned button may be squeezed, down to 24 pixels, and paintEvent() then cuts
    // its text with an ellipsis. The others insist on the full width of their text.
    QSize minimumSizeHint() const override { return leading_ ? QSize(24, 24) : sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor color = color_(this);
        // The factors multiply the colour's own alpha, so a colour that is already translucent
        // stays fainter than an opaque one. Disabled wins over pressed.
        if (drawsDisabled(this)) color.setAlphaF(color.alphaF() * 0.4);
        else if (isDown()) color.setAlphaF(color.alphaF() * 0.7);
        painter.setPen(color);
        const int align = (leading_ ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
        painter.drawText(rect(), align, fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }

private:
    std::function<QColor(const QWidget*)> color_;
    bool leading_ = false;
};

// Renders an icon at 16 by 16 points and three times the density, so up to 48 pixels a side. A
// missing icon, or a path that yields no picture, gives a null image, which targetPicture()
// replaces with the generic symbol.
QImage iconImage(const ApplicationIconPtr& icon, const QWidget* widget) {
    if (!icon) return {};
    QImage image = QIcon(qs(icon->path())).pixmap(QSize(16, 16), 3.0).toImage();
    if (image.isNull() || !icon->isTemplate()) return image;
    // A template symbol takes the text colour.
    QPainter painter(&image);
    // SourceIn keeps the alpha already in the picture and takes only the colour of the fill, so
    // the shape is tinted rather than covered by a solid square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), ProductPalette::label().resolve(widget));
    return image;
}

const QImage& globalPicture(const QWidget* widget) {
    return colorScheme(widget) == ColorScheme::dark ? EqualizerGlobalTargetIcon::darkImage()
                                                    : EqualizerGlobalTargetIcon::lightImage();
}

// The picture of a target: the global badge, an application's icon, or for an application that
// has none the generic application symbol, so that no entry stands without a picture.
QImage targetPicture(const std::optional<std::string>& bundleID, const ApplicationIconPtr& icon, const QWidget* widget) {
    // No bundle id means the global target, here as in makeTargetMenu().
    if (!bundleID) return globalPicture(widget);
    QImage picture = iconImage(icon, widget);
    if (!picture.isNull()) return picture;
    return SystemSymbol::image("app.badge", QSizeF(EqualizerGlobalTargetIcon::points, EqualizerGlobalTargetIcon::points),
                               ProductPalette::label().resolve(widget), 3);
}

// Menus follow the scheme of the face that opened them.
void styleMenu(QMenu* menu, const QWidget* owner) {
    menu->setPalette(ProductPalette::widgetPalette(colorScheme(owner)));
    menu->setFont(ProductFont::system(13));
    // The menus are built anew for each opening and delete themselves when closed, so a plain
    // pointer to one must not be used after that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
}

// ---- Name field

// The inline name field: a text field, "完成" and "取消". Losing focus and leaving the screen store
// an open rename; Escape cancels.
class NameEditor final : public QWidget {
public:
    NameEditor(EqualizerEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
        setObjectName(QStringLiteral("equalizerNameEditor"));
        const bool compact = editor.arguments().compact;
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        const QFont font = ProductFont::system(11, QFont::Medium);
        field_ = new QLineEdit(this);
        field_->setObjectName(QStringLiteral("equalizerNameField"));
        field_->setPlaceholderText(L10n::qtext("方案名称"));
        field_->setFont(ProductFont::system(12));
        field_->setFixedWidth(compact ? 130 : 180);
        field_->setMinimumHeight(22);
        // Escape and the focus changes arrive at the field, not at this widget; the filter is how
        // eventFilter() gets to see them.
        field_->installEventFilter(this);
        row->addWidget(field_);
        done_ = new TextButton(L10n::qtext("完成"), font, [](const QWidget* w) { return ProductPalette::accent().resolve(w); },
                               this);
        done_->setObjectName(QStringLiteral("equalizerNameDone"));
        row->addWidget(done_);
        auto* cancel = new TextButton(L10n::qtext("取消"), font,
                                      [](const QWidget* w) { return resolve(ProductTextStyle::secondary, w); }, this);
        cancel->setObjectName(QStringLiteral("equalizerNameCancel"));
        row->addWidget(cancel);
        row->addStretch(1);
        setMinimumHeight(24);

        // textEdited reports only the user's typing, not setText(), so the text that refresh()
        // writes into the field does not come back to the editor as an edit.
        connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { editor_.editSoundName(text.toStdString()); });
        connect(field_, &QLineEdit::returnPressed, this, [this] { editor_.completeNaming(); });
        connect(done_, &QAbstractButton::clicked, this, [this] { editor_.completeNaming(); });
        connect(cancel, &QAbstractButton::clicked, this, [this] { editor_.cancelNaming(); });
    }

    // Runs from showEvent() and from PresetActions::refresh() while the name field is the page
    // shown; it has no connection to the editor's changed signal of its own.
    void refresh() {
        const QString name = qs(editor_.soundName());
        // setText() moves the cursor to the end and drops the selection, so writing an equal text
        // after each keystroke would disturb someone typing in the middle of the name.
        if (field_->text() != name) field_->setText(name);
        done_->setEnabled(editor_.canCompleteNaming());
        // A focus request that arrives while the field is hidden waits in the editor's state and
        // is met when showEvent() calls this again.
        if (editor_.nameFocused() && isVisible() && !field_->hasFocus()) field_->setFocus(Qt::OtherFocusReason);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_) {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                editor_.cancelNaming();
                // Consuming the key keeps Escape from the field and from the widgets around it,
                // where it could have an effect of its own.
                return true;
            }
            if (event->type() == QEvent::FocusOut) {
                // A menu or another window taking the keyboard for a while is no loss of focus.
                const auto reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
                    editor_.nameFieldFocusChanged(false);
                }
            }
            if (event->type() == QEvent::FocusIn) editor_.setNameFocused(true);
        }
        return QWidget::eventFilter(watched, event);
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        refresh();
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        // This also runs when the stack in PresetActions turns to another page, not only when the
        // whole editor leaves the screen.
        editor_.nameFieldRemoved();
    }

private:
    EqualizerEditor& editor_;
    QLineEdit* field_;
    TextButton* done_;
};

// ---- Preset controls

class PresetControls final : public QWidget {
public:
    PresetControls(EqualizerEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
        setObjectName(QStringLiteral("equalizerPresetControls"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        MenuFaceButton::Look look;
        look.bordered = true;
        // The factory runs at each opening, so the menu needs no refresh while it is closed.
        menu_ = new MenuFaceButton(look, [this](QWidget* p) { return makePresetMenu(editor_, p); }, this);
        menu_->setObjectName(QStringLiteral("equalizerPresetMenu"));
        // Maximum lets the button shrink from its size hint but not grow beyond it, so a long name
        // gives way in a narrow row and a short one does not stretch.
        menu_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        row->addWidget(menu_, 0, Qt::AlignVCenter);
        // The layout is read once, here. The rename button exists only in the compact one; in the
        // full layout the preset's name in PresetActions starts a rename.
        if (editor.arguments().compact) {
            rename_ = symbolButton("square.and.pencil", QSize(20, 24), 11, this);
            rename_->setObjectName(QStringLiteral("equalizerRenameButton"));
            rename_->setToolTip(L10n::qtext("重命名方案"));
            rename_->setAccessibleName(L10n::qtext("重命名方案"));
            connect(rename_, &QAbstractButton::clicked, this, [this] { editor_.renameInDialog(); });
            row->addWidget(rename_, 0, Qt::AlignVCenter);
        }
        connect(&editor, &EqualizerEditor::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    void refresh() {
        const TonePreset shown = editor_.selected();
        // A preset without an id has no name of its own to show, so the fixed caption stands in
        // for it.
        const QString name = shown.id.empty() ? L10n::qtext("当前全局方案") : qs(shown.shownName());
        // The changed signal covers the whole editor, not just the preset. Comparing first avoids
        // a new layout pass for changes that leave the name alone; when it does differ, the wanted
        // width differs too, hence updateGeometry().
        if (menu_->text() != name) {
            menu_->setText(name);
            menu_->updateGeometry();
            menu_->update();
        }
        menu_->setAccessibleName(L10n::qtext(editor_.arguments().applicationBundleID ? "音效方案" : "当前全局方案"));
        if (rename_) rename_->setVisible(editor_.offersRenameButton());
    }

    EqualizerEditor& editor_;
    MenuFaceButton* menu_ = nullptr;
    ProductSymbolButton* rename_ = nullptr;
};

// ---- Preset actions

class PresetActions final : public QWidget {
public:
    PresetActions(EqualizerEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
        setObjectName(QStringLiteral("equalizerPresetActions"));
        // A click on the row's empty space takes the focus, so that it ends a rename.
        setFocusPolicy(Qt::ClickFocus);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);

        auto* nameArea = new QWidget(this);
        // The three forms of the name share one place and only one is visible at a time, so the
        // buttons beside them stay where they are when a rename starts or ends.
        names_ = new QStackedLayout(nameArea);
        names_->setContentsMargins(0, 0, 0, 0);
        nameEditor_ = new NameEditor(editor, nameArea);
        const QFont callout = ProductFont::system(12, QFont::Medium);
        nameButton_ = new TextButton(QString(), callout, [](const QWidget* w) { return ProductPalette::label().resolve(w); },
                                     nameArea);
        nameButton_->setObjectName(QStringLiteral("equalizerPresetNameButton"));
        nameButton_->setLeading(true);
        nameButton_->setToolTip(L10n::qtext("重命名方案"));
        nameLabel_ = new ProductLabel(QString(), callout, nameArea);
        nameLabel_->setObjectName(QStringLiteral("equalizerPresetName"));
        nameLabel_->setMinimumHeight(24);
        names_->addWidget(nameEditor_);
        names_->addWidget(nameButton_);
        names_->addWidget(nameLabel_);
        // The stretch gives the name all the spare width and keeps the delete and reset buttons at
        // the right edge.
        row->addWidget(nameArea, 1);
        row->addSpacing(8);

        delete_ = symbolButton("trash", QSize(24, 24), 13, this);
        delete_->setObjectName(QStringLiteral("equalizerDeletePreset"));
        delete_->setToolTip(L10n::qtext("删除方案"));
        delete_->setAccessibleName(L10n::qtext("删除方案"));
        row->addWidget(delete_);
        reset_ = symbolButton("arrow.counterclockwise", QSize(24, 24), 13, this);
        reset_->setObjectName(QStringLiteral("equalizerResetPreset"));
        reset_->setToolTip(L10n::qtext("重置参数"));
        reset_->setAccessibleName(L10n::qtext("重置参数"));
        row->addWidget(reset_);

        connect(nameButton_, &QAbstractButton::clicked, this, [this] { editor_.startRenaming(); });
        connect(delete_, &QAbstractButton::clicked, this, [this] { editor_.deleteSelectedPreset(); });
        connect(reset_, &QAbstractButton::clicked, this, [this] { editor_.resetSelectedPreset(); });
        connect(&editor, &EqualizerEditor::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    // Chooses the page of the name area: the field while a name is being edited, a clickable name
    // for a preset of the user, and a plain label for a built-in one, which therefore cannot be
    // renamed from here.
    void refresh() {
        ToneEqualizerStore& store = editor_.store();
        const TonePreset preset = store.selectedPreset();
        QWidget* shown = nameLabel_;
        if (editor_.showsNameEditor()) {
            shown = nameEditor_;
        } else if (!preset.isBuiltIn()) {
            shown = nameButton_;
        }
        nameButton_->setText(qs(preset.shownName()));
        nameButton_->update();
        nameLabel_->setText(qs(preset.shownName()));
        // Turning away from a visible name editor hides it, and its hideEvent() calls
        // nameFieldRemoved() from within this refresh. The comparison keeps a page that is already
        // up untouched.
        if (names_->currentWidget() != shown) names_->setCurrentWidget(shown);
        // The field takes the focus only when it is visible, so its refresh has to follow the
        // change of page.
        if (shown == nameEditor_) nameEditor_->refresh();
        delete_->setEnabled(editor_.canDeleteSelectedPreset());
        reset_->setEnabled(editor_.canResetSelectedPreset());
    }

    EqualizerEditor& editor_;
    QStackedLayout* names_;
    NameEditor* nameEditor_;
    TextButton* nameButton_;
    ProductLabel* nameLabel_;
    ProductSymbolButton* delete_;
    ProductSymbolButton* reset_;
};

// ---- Header

class EditorHeader final : public QWidget {
public:
    EditorHeader(EqualizerEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
        setObjectName(QStringLiteral("equalizerHeader"));
        // The arguments decide here, once, which controls the header has; refresh() updates those
        // controls but adds and removes none.
        const ToneEqualizerViewArguments& arguments = editor.arguments();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);

        auto* title = new QHBoxLayout;
        title->setSpacing(7);
        auto* symbol = new QLabel(this);
        symbol->setObjectName(QStringLiteral("equalizerTitleSymbol"));
        symbol->setFixedSize(15, 15);
        symbol_ = symbol;
        title->addWidget(symbol);
        // The compact title has a key of its own, present in every language table.
        const std::string text = arguments.compact ? L10n::text(compactTitleKey) : L10n::text("均衡器");
        auto* label = new ProductLabel(qs(text), ProductFont::system(14, QFont::DemiBold), this);
        label->setObjectName(QStringLiteral("equalizerTitle"));
        label->setAccessibleName(L10n::qtext("均衡器"));
        title->addWidget(label);
        // The target menu needs both the compact layout and a host that handles the selection;
        // otherwise target_ stays null.
        if (arguments.compact && arguments.onSelectApplication) {
            MenuFaceButton::Look look;
            look.padding = 6;
            look.spacing = 5;
            target_ = new MenuFaceButton(look, [this](QWidget* p) { return makeTargetMenu(editor_, p); }, this);
            target_->setObjectName(QStringLiteral("equalizerTargetMenu"));
            // Without an application the target is the global equaliser. The name is read only
            // here: it goes into the tooltip and the assistive name, because the face itself shows
            // just a picture.
            const QString name = arguments.applicationName ? qs(*arguments.applicationName) : L10n::qtext("全局");
            target_->setToolTip(name);
            target_->setAccessibleName(L10n::qtext("调节对象") + QStringLiteral(" · ") + name);
            title->addWidget(target_);
        }
        row->addLayout(title);

        if (arguments.compact) {
            presets_ = new PresetControls(editor, this);
            row->addWidget(presets_);
            row->addStretch(1);
            // A host that gives no close handler gets no close button.
            if (arguments.onClose) {
                auto* close = symbolButton("xmark", QSize(20, 20), 9, this);
                close->setObjectName(QStringLiteral("equalizerClose"));
                close->setAccessibleName(L10n::qtext("关闭"));
                connect(close, &QAbstractButton::clicked, this, [this] { editor_.close(); });
                row->addWidget(close);
            }
        } else {
            row->addStretch(1);
            switch_ = new ProductSwitch(this);
            switch_->setObjectName(QStringLiteral("equalizerSwitch"));
            switch_->setTint(ProductPalette::accent());
            switch_->setAccessibleName(L10n::qtext("启用均衡器"));
            // clicked comes from the user's action and not from setChecked(), so refresh() can set
            // the switch without sending the value back to the editor.
            connect(switch_, &QAbstractButton::clicked, this, [this](bool on) { editor_.setEqualizerEnabled(on); });
            row->addWidget(switch_);
        }
        connect(&editor, &EqualizerEditor::changed, this, [this] { refresh(); });
        refresh();
    }

protected:
    // The symbol and the target picture are finished images with their colours baked in. A repaint
    // alone would show the old colours after a change of palette or style, so they are rendered
    // again.
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refreshPictures();
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // The constructor calls refresh() but draws no pictures, so showing the header is what
        // fills them in.
        refreshPictures();
    }

private:
    void refresh() {
        // presets_ exists only in the compact layout and switch_ only in the full one, hence the
        // two tests.
        if (presets_) presets_->setEnabled(editor_.supportsProcessing());
        if (switch_) {
            const bool on = editor_.store().enabled();
            switch_->setChecked(on);
            switch_->setToolTip(L10n::qtext(on ? "启用均衡器" : "均衡器已关闭"));
        }
    }
    // The pictures follow the scheme the header draws in.
    void refreshPictures() {
        symbol_->setPixmap(QPixmap::fromImage(
            SystemSymbol::image("slider.horizontal.3", QSizeF(15, 15), ProductPalette::label().resolve(this), 3)));
        if (target_) {
            const ToneEqualizerViewArguments& arguments = editor_.arguments();
            target_->setPicture(targetPicture(arguments.applicationBundleID, arguments.applicationIcon, this));
        }
    }

    EqualizerEditor& editor_;
    QLabel* symbol_ = nullptr;
    // The three pointers from here on stay null where the layout or the host does not call for the
    // control, so each is tested before use.
    MenuFaceButton* target_ = nullptr;
    PresetControls* presets_ = nullptr;
    ProductSwitch* switch_ = nullptr;
};

// ---- Band controls' pieces

// The gain under a slider in a monospaced face, shrinking (down to 0.7 of its size) rather than
// being cut when the column is narrow.
class GainText final : public QWidget {
public:
    GainText(QFont font, QWidget* parent) : QWidget(parent), font_(std::move(font)) {
        setFixedHeight(12);
        setMinimumWidth(0);
        // The row's layout alone decides the width. If the text had a say, a longer gain would
        // widen its own column and leave the ten columns unequal.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    const QString& text() const { return text_; }
    // `widest` is the widest text of the row: every band takes the size that fits it, so that
    // the row reads in one size.
    void setText(const QString& text, const QString& widest) {
        // The widest text is compared as well, because a change in another band can alter the size
        // this one has to be drawn in.
        if (text == text_ && widest == widest_) return;
        text_ = text;
        widest_ = widest;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QFont font = font_;
        // Tries whole pixel sizes downwards and stops at the first that fits: a 10 pixel font goes
        // through 10, 9, 8 and 7. If even 7 is too wide, the text is drawn at 7 regardless. The
        // font must be sized in pixels, as one sized in points reports -1 and skips the loop.
        for (int size = font_.pixelSize(); size >= 7; --size) {
            font.setPixelSize(size);
            if (QFontMetrics(font).horizontalAdvance(widest_) <= width()) break;
        }
        painter.setFont(font);
        // Against the label colour, not the palette's, whose disabled text is already faint:
        // a preset that cannot be edited still shows what it does.
        const auto scheme = colorScheme(this);
        painter.setPen(resolve(isEnabled() ? ProductTextStyle::secondary : ProductTextStyle::tertiary, scheme,
                               ProductPalette::label().resolve(scheme)));
        painter.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QFont font_;
    QString text_;
    QString widest_;
};

// The step row of one band: tells the editor when the pointer enters and leaves it.
class StepRow final : public QWidget {
public:
    StepRow(EqualizerEditor& editor, int band, QWidget* parent) : QWidget(parent), editor_(editor), band_(band) {
        setFixedHeight(12);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        QWidget::enterEvent(event);
        // The band goes along with both the enter and the leave, so the editor can tell which row
        // a leave belongs to when the pointer moves from one row to the next.
        editor_.bandRowHovered(band_, true);
    }
    void leaveEvent(QEvent* event) override {
        QWidget::leaveEvent(event);
        editor_.bandRowHovered(band_, false);
    }

private:
    EqualizerEditor& editor_;
    int band_;
};

}  // namespace

// ---- Menus

QMenu* makePresetMenu(EqualizerEditor& editor, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("equalizerPresetMenuPopup"));
    styleMenu(menu, parent);
    // The group is exclusive by default, so the entries act like radio buttons; the entry for a
    // new preset is left out of it and carries no check mark.
    auto* group = new QActionGroup(menu);
    const auto current = editor.presetMenuSelection();
    QPointer<EqualizerEditor> target(&editor);
    for (const PresetChoice& choice : editor.presetMenuChoices()) {
        if (choice.divider) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(qs(choice.title));
        action->setCheckable(true);
        action->setChecked(choice.id == current);
        group->addAction(action);
        // The handler keeps a guarded pointer and a copy of the id, since the loop's choice no
        // longer exists when the entry is picked.
        QObject::connect(action, &QAction::triggered, menu, [target, id = choice.id] {
            if (target) target->choosePreset(id);
        });
    }
    if (editor.offersCreatePreset()) {
        menu->addSeparator();
        QAction* create = menu->addAction(L10n::qtext("新建方案…"));
        create->setObjectName(QStringLiteral("equalizerCreatePreset"));
        // The entry stays visible but greyed out when the store cannot take another preset.
        create->setEnabled(editor.store().canCreateSound());
        QObject::connect(create, &QAction::triggered, menu, [target] {
            if (target) target->createPreset();
        });
    }
    return menu;
}

QMenu* makeTargetMenu(EqualizerEditor& editor, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("equalizerTargetMenuPopup"));
    styleMenu(menu, parent);
    auto* group = new QActionGroup(menu);
    const ToneEqualizerViewArguments& arguments = editor.arguments();
    QPointer<EqualizerEditor> target(&editor);
    // This helper refers to the local variables and is used only while the menu is being built.
    // The handler inside it outlives the function and therefore copies the guarded editor pointer
    // and the bundle id.
    auto add = [&](const QString& title, const QImage& picture, const std::optional<std::string>& bundleID) {
        QAction* action = menu->addAction(QIcon(QPixmap::fromImage(picture)), title);
        action->setCheckable(true);
        // Two empty optionals compare equal, so the global entry is checked exactly when the
        // editor has no application as its target.
        action->setChecked(arguments.applicationBundleID == bundleID);
        group->addAction(action);
        QObject::connect(action, &QAction::triggered, menu, [target, bundleID] {
            if (target) target->chooseTarget(bundleID);
        });
    };
    add(L10n::qtext("全局"), targetPicture(std::nullopt, nullptr, parent), std::nullopt);
    menu->addSeparator();
    for (const AudioApplication& application : arguments.targetApplications) {
        // Application names are shown as they are, never looked up.
        add(qs(application.name()), targetPicture(application.bundleID(), application.icon(), parent), application.bundleID());
    }
    return menu;
}

// ---- Menu face

MenuFaceButton::MenuFaceButton(Look look, std::function<QMenu*(QWidget*)> menu, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)), menu_(std::move(menu)) {
    setFont(ProductFont::system(look_.fontSize));
    setFixedHeight(look_.height);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

void MenuFaceButton::setPicture(QImage picture) {
    // The picture adds 16 pixels and a gap to sizeHint(), so the layout has to ask for the size
    // again.
    picture_ = std::move(picture);
    updateGeometry();
    update();
}

QSize MenuFaceButton::sizeHint() const {
    int width = 2 * look_.padding;
    int parts = 0;
    if (!look_.leadingSymbol.isEmpty()) {
        width += 14;
        ++parts;
    }
    if (!picture_.isNull()) {
        width += 16;
        ++parts;
    }
    if (!text().isEmpty() || look_.textWidth >= 0) {
        // A fixed text width, when given, counts even while the text is empty, so the face does
        // not change its size with the text.
        width += look_.textWidth >= 0 ? look_.textWidth : fontMetrics().horizontalAdvance(text()) + 1;
        ++parts;
    }
    width += look_.chevronSize;
    // Every part is followed by one gap, and the chevron comes last without one. With no padding,
    // a leading symbol, a text width of 120 and a spacing of 5, the width is 14 + 120 + 2 * 5 =
    // 144 plus the chevron.
    width += parts * look_.spacing;
    return {width, look_.height};
}

QSize MenuFaceButton::minimumSizeHint() const {
    // A face without text or with a fixed text width has nothing to give up, so its minimum is its
    // full size.
    if (text().isEmpty() || look_.textWidth >= 0) return sizeHint();
    // The name may shrink down to a few characters.
    return {std::min(sizeHint().width(), 2 * look_.padding + look_.chevronSize + look_.spacing + 40), look_.height};
}

QMenu* MenuFaceButton::openMenu() {
    // At most one menu of this face is open: an earlier one is closed before the next is built.
    if (open_) open_->close();
    if (!menu_) return nullptr;
    open_ = menu_(this);
    // popup() returns at once rather than waiting for a choice, so the caller gets the menu while
    // it is still open. It appears 2 pixels below the face.
    if (open_) open_->popup(mapToGlobal(QPoint(0, height() + 2)));
    return open_;
}

void MenuFaceButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (drawsDisabled(this)) painter.setOpacity(0.45);
    else if (isDown()) painter.setOpacity(0.75);
    // The inset is half of the 0.5 pixel border. A stroke lies centred on its path, so without the
    // inset its outer half would fall outside the widget and be cut.
    const QRectF face = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    if (look_.filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ProductPalette::controlFill().resolve(this));
        painter.drawRoundedRect(face, 6, 6);
    }
    if (look_.bordered) {
        QColor border = ProductPalette::border().resolve(this);
        border.setAlphaF(border.alphaF() * 0.5);
        painter.setPen(QPen(border, 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(face, 6, 6);
    }
    const QColor textColor =
        look_.secondaryText ? resolve(ProductTextStyle::secondary, this) : ProductPalette::label().resolve(this);
    const QColor secondary = resolve(ProductTextStyle::secondary, this);
    // x moves right past each part that is drawn, in the same order and by the same widths that
    // sizeHint() adds up; the two have to be changed together.
    qreal x = look_.padding;
    const qreal centreY = height() / 2.0;
    if (!look_.leadingSymbol.isEmpty()) {
        SystemSymbol::paint(painter, look_.leadingSymbol.toStdString(), QRectF(x, centreY - 7, 14, 14), secondary);
        x += 14 + look_.spacing;
    }
    if (!picture_.isNull()) {
        // Pictures are drawn dense; shown smaller, they are filtered down rather than sampled, so
        // a badge's word stays legible on a display of one pixel per point.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF size = QSizeF(picture_.size()) / picture_.devicePixelRatio();
        // The tighter of the two ratios fits the whole picture into 16 by 16 without distortion:
        // one of 32 by 16 points is halved to 16 by 8 and centred in the square.
        const qreal scale = std::min(16 / size.width(), 16 / size.height());
        const QSizeF fitted = size * scale;
        painter.drawImage(QRectF(x + (16 - fitted.width()) / 2, centreY - fitted.height() / 2, fitted.width(),
                                 fitted.height()),
                          picture_);
        // Advances by the full square and not by the fitted width, so the text starts at the same
        // place whatever the picture's proportions.
        x += 16 + look_.spacing;
    }
    // The chevron is placed from the right edge, and the text gets whatever lies between it and
    // the parts on the left.
    const qreal chevronX = width() - look_.padding - look_.chevronSize;
    if (!text().isEmpty()) {
        // In a very narrow face the parts may already reach the chevron; zero then avoids a
        // rectangle of negative width.
        const qreal available = std::max<qreal>(0, chevronX - look_.spacing - x);
        painter.setPen(textColor);
        painter.setFont(font());
        // In a face of fixed text width the name sits against the chevron, so a short name leaves
        // its gap on the left.
        const int align = (look_.textWidth >= 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        painter.drawText(QRectF(x, 0, available, height()), align,
                         fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(available)));
    }
    const qreal chevron = look_.chevronSize + 1;
    QPainter::RenderHints hints = painter.renderHints();
    // The symbol is drawn one pixel larger than its reserved size and moved half a pixel left,
    // which keeps its centre in the middle of that space.
    SystemSymbol::paint(painter, "chevron.up.chevron.down",
                        QRectF(chevronX - 0.5, centreY - chevron / 2, chevron, chevron), secondary);
    painter.setRenderHints(hints);
}

// ---- Band controls

GraphicBandControls::GraphicBandControls(EqualizerEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("equalizerBandControls"));
    // A click on the empty space between the controls takes the focus, which ends an open rename
    // just as in PresetActions.
    setFocusPolicy(Qt::ClickFocus);
    const bool compact = editor.arguments().compact;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(compact ? 2 : 6);

    // With digits of equal width a gain keeps its place while it changes, and refresh() can find
    // the widest text by counting characters.
    const QFont mono = [] {
        QFont font = ProductFont::system(10);
        font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
        font.setStyleHint(QFont::Monospace);
        return font;
    }();

    // The scale: "dB" kept invisible level with the frequencies, the three marks level with the
    // top, middle and bottom of the travel, and "dB" level with the step rows.
    auto* scale = new QWidget(this);
    scale->setObjectName(QStringLiteral("equalizerScale"));
    scale->setFixedWidth(compact ? 20 : 24);
    auto* scaleColumn = new QVBoxLayout(scale);
    scaleColumn->setContentsMargins(0, 0, 0, 0);
    scaleColumn->setSpacing(6);
    auto* hidden = new ProductLabel(QStringLiteral("dB"), mono, scale);
    hidden->setFixedHeight(14);
    hidden->setTextStyle(ProductTextStyle::tertiary);
    // A hidden widget gets no room in a layout, so this empty one of the same height stands in the
    // frequency row in place of the label.
    auto* hiddenSpace = new QWidget(scale);
    hiddenSpace->setFixedHeight(14);
    hidden->hide();
    scaleColumn->addWidget(hiddenSpace);
    auto* marks = new QWidget(scale);
    marks->setFixedHeight(static_cast<int>(GainSliderGeometry::standardHeight));
    auto* marksColumn = new QVBoxLayout(marks);
    marksColumn->setContentsMargins(0, 3, 0, 3);  // 9 to each end's centre, less half a line
    marksColumn->setSpacing(0);
    for (std::size_t i = 0; i < scale_.size(); ++i) {
        scale_[i] = new ProductLabel(QString(), mono, marks);
        scale_[i]->setTextStyle(ProductTextStyle::tertiary);
        scale_[i]->setAlignment(Qt::AlignCenter);
        scale_[i]->setFixedHeight(12);
        marksColumn->addWidget(scale_[i]);
        // Equal stretches put the middle mark on the zero line: of the 94 pixels, 6 are margins
        // and 36 labels, which leaves 26 for each stretch. The middle label's centre is then at 3
        // + 12 + 26 + 6 = 47, the same as zeroY().
        if (i + 1 < scale_.size()) marksColumn->addStretch(1);
    }
    scaleColumn->addWidget(marks);
    auto* unit = new ProductLabel(QStringLiteral("dB"), mono, scale);
    unit->setTextStyle(ProductTextStyle::tertiary);
    unit->setAlignment(Qt::AlignCenter);
    unit->setFixedHeight(12);
    scaleColumn->addWidget(unit);
    scaleColumn->addStretch(1);
    row->addWidget(scale, 0, Qt::AlignTop);

    const QFont frequencyFont = ProductFont::system(10, QFont::Medium);
    for (int band = 0; band < 10; ++band) {
        const double frequency = ToneParameters::graphicFrequencies[static_cast<std::size_t>(band)];
        auto* column = new QWidget(this);
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        // The spacing of 6 and the label height of 14 repeat those of the scale column. They keep
        // the marks level with the sliders, so both columns have to change together.
        layout->setSpacing(6);
        auto* label = new ProductLabel(qs(bandFrequencyLabel(frequency)), frequencyFont, column);
        label->setTextStyle(ProductTextStyle::secondary);
        label->setAlignment(Qt::AlignCenter);
        label->setFixedHeight(14);
        layout->addWidget(label);
        QPointer<EqualizerEditor> target(&editor);
        // A slider reports either an absolute gain or a step. It does not write to the store; the
        // new value comes back through the editor's changed signal and refresh().
        sliders_[band] = new GraphicGainSlider(
            frequency, [target, band](double gain) { if (target) target->setBandGain(band, gain); },
            [target, band](int step) { if (target) target->stepBand(band, step); }, column);
        layout->addWidget(sliders_[band]);

        auto* steps = new StepRow(editor, band, column);
        stepRows_[band] = steps;
        auto* stepLayout = new QHBoxLayout(steps);
        stepLayout->setContentsMargins(0, 0, 0, 0);
        stepLayout->setSpacing(0);
        auto makeStep = [&](int direction) {
            auto* button = symbolButton(direction < 0 ? "chevron.left" : "chevron.right", QSize(8, 12), 8, steps);
            button->setSymbolTransform(0.85, 1.5, -1);
            button->setAutoRepeat(true);
            button->setAccessibleName(qs(bandStepLabel(frequency, direction)));
            const auto control = direction < 0 ? AnalyticsControl::eqGainDecrease : AnalyticsControl::eqGainIncrease;
            // A click is recorded before every step, the repeats of a held button included.
            connect(button, &QAbstractButton::clicked, button,
                    AnalyticsUI::action(control, false, [target, band, direction] {
                        if (target) target->stepBand(band, direction);
                    }));
            return button;
        };
        // The compact layout has no step buttons, which is why refresh() tests each entry of
        // decrease_ and increase_ before using it.
        if (!compact) {
            decrease_[band] = makeStep(-1);
            stepLayout->addWidget(decrease_[band]);
        }
        auto* gainText = new GainText(mono, steps);
        gainTexts_[band] = gainText;
        stepLayout->addWidget(gainText, 1);
        if (!compact) {
            increase_[band] = makeStep(1);
            stepLayout->addWidget(increase_[band]);
        }
        layout->addWidget(steps);
        row->addWidget(column, 1, Qt::AlignTop);
    }

    connect(&editor, &EqualizerEditor::changed, this, &GraphicBandControls::refresh);
    connect(&editor, &EqualizerEditor::spectrumLevelsChanged, this, &GraphicBandControls::refreshLevels);
    // The signals announce only later changes, so both are run once by hand to fill in the current
    // state.
    refresh();
    refreshLevels();
}

// The header sees these members only as a base type, since GainText is local to this source; the
// cast holds because the constructor puts nothing but GainText widgets into the array.
QString GraphicBandControls::gainText(int band) const { return static_cast<GainText*>(gainTexts_[band])->text(); }

std::array<QString, 3> GraphicBandControls::scaleTexts() const {
    return {scale_[0]->text(), scale_[1]->text(), scale_[2]->text()};
}

void GraphicBandControls::refresh() {
    const double limit = editor_.bandLimit();
    const auto labels = bandScaleLabels(limit);
    for (std::size_t i = 0; i < scale_.size(); ++i) scale_[i]->setText(qs(labels[i]));
    const auto gains = editor_.bandGains();
    const auto hovered = editor_.hoveredGainIndex();
    QString widest;
    for (const double gain : gains) {
        const QString text = qs(EqualizerGainText::string(gain));
        // Counting characters is enough in a monospaced face: "+12.0" with five beats "+3.0" with
        // four. All ten texts are then drawn in the size that this one needs.
        if (text.size() > widest.size()) widest = text;
    }
    for (int band = 0; band < 10; ++band) {
        const double gain = gains[static_cast<std::size_t>(band)];
        sliders_[band]->setLimit(limit);
        sliders_[band]->setValue(gain);
        static_cast<GainText*>(gainTexts_[band])->setText(qs(EqualizerGainText::string(gain)), widest);
        // The buttons are faded rather than hidden, so they keep their room and the gain text does
        // not shift when the pointer enters the row.
        const qreal opacity = hovered == band ? 1 : 0;
        if (decrease_[band]) {
            auto* decrease = static_cast<ProductSymbolButton*>(decrease_[band]);
            decrease->setFaceOpacity(opacity);
            // At the limit itself the button is off: with a limit of 12, a gain of -12 cannot go
            // lower. A gain outside the range can still be stepped back towards it.
            decrease->setEnabled(gain > -limit);
        }
        if (increase_[band]) {
            auto* increase = static_cast<ProductSymbolButton*>(increase_[band]);
            increase->setFaceOpacity(opacity);
            increase->setEnabled(gain < limit);
        }
    }
}

// New levels come 20 times a second; the bars slide to them in frames of their own, all ten in
// one repaint, and the frames stop once every bar is at rest.
void GraphicBandControls::refreshLevels() {
    const auto& levels = editor_.spectrumLevels();
    // One time for all ten sliders lets their bars start the slide together.
    const MonotonicTime now = editor_.scheduler().now();
    bool slides = false;
    for (int band = 0; band < 10; ++band) {
        sliders_[band]->setSpectrumLevel(levels[static_cast<std::size_t>(band)], now);
        // Setting the level stands on a line of its own, so a short circuit here skips only the
        // question whether the bar slides, not the new level.
        slides = slides || sliders_[band]->spectrumSlides();
    }
    // Frames already running simply carry on towards the new levels; starting them again for every
    // set of levels would keep resetting their interval.
    if (slides && !spectrumFrames_.isActive())
        spectrumFrames_ = editor_.scheduler().every(spectrumFrameInterval, [this] { stepSpectrum(); });
}

void GraphicBandControls::stepSpectrum() {
    const MonotonicTime now = editor_.scheduler().now();
    bool slides = false;
    // The call has to stand to the left of the "or". The other way round, the first bar still in
    // motion would short-circuit the rest and they would not move in this frame.
    for (auto* slider : sliders_) slides = slider->stepSpectrum(now) || slides;
    // Nothing is redrawn at rest; refreshLevels() starts the frames again once a new level sets a
    // bar sliding.
    if (!slides) spectrumFrames_.cancel();
}

// ---- Parts

QWidget* EqualizerControlParts::makeHeader(EqualizerEditor& editor, QWidget* parent) {
    // The parent passed in owns the new widget, as with the other three parts.
    return new EditorHeader(editor, parent);
}

QWidget* EqualizerControlParts::makePresetControls(EqualizerEditor& editor, QWidget* parent) {
    // This is the same class that the compact header creates for itself, so both layouts share one
    // preset menu.
    return new PresetControls(editor, parent);
}

QWidget* EqualizerControlParts::makePresetActions(EqualizerEditor& editor, QWidget* parent) {
    return new PresetActions(editor, parent);
}

QWidget* EqualizerControlParts::makeGraphicControls(EqualizerEditor& editor, QWidget* parent) {
    return new GraphicBandControls(editor, parent);
}

}  // namespace tessaly
