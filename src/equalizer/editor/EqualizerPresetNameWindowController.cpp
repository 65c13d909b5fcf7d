/*
 * Runs the dialog that asks for a preset name, and the toast that reports a refused one. present()
 * stores the request, builds a window from it and shows it unseen until place() has positioned it;
 * typing goes through setName(), and changed() keeps the "完成" button in step. submit() leads to
 * save(), which asks the caller's callback and either closes the dialog or shows the toast. Both
 * windows are held by QPointer and announced to the dialog coordinator before they show, and the
 * delayed steps are timers that close() cancels.
 */
#include "equalizer/editor/EqualizerPresetNameWindowController.h"

#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductGlassSurface.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductToast.h"
#include "equalizer/editor/PresetNamePlacement.h"
#include "foundation/l10n/L10n.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace tessaly {
namespace {

constexpr int contentInset = 20;
constexpr int contentSpacing = 12;
constexpr double cornerRadius = 24;

// The dialog's window: frameless and translucent (the glass draws its rounded shape), able to
// take the keyboard although it has no title bar; Escape cancels, a drag on the background moves it.
class PresetNameWindow final : public QWidget {
public:
    explicit PresetNameWindow(std::function<void()> cancel)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), cancel_(std::move(cancel)) {
        setAttribute(Qt::WA_TranslucentBackground);
        setObjectName(QStringLiteral("presetNameWindow"));
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            // Escape ends here and isn't passed on, as the callback has already closed the dialog;
            // other keys get the default handling.
            cancel_();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    // Without a title bar, the background moves the window.
    void mousePressEvent(QMouseEvent* event) override {
        // A press that a child widget ignores also arrives here. windowHandle() is null until the
        // native window exists, hence the test.
        if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
        QWidget::mousePressEvent(event);
    }

private:
    std::function<void()> cancel_;
};

// The part of the screen that task bars and docks leave free; none without a screen, which the
// placement functions accept.
std::optional<QRectF> availableArea(const QScreen* screen) {
    if (!screen) return std::nullopt;
    return QRectF(screen->availableGeometry());
}

}  // namespace

// ---- Failure toast

PresetFailureToastController::PresetFailureToastController(QuickPanelDialogCoordinator& dialogs, Scheduler& scheduler)
    : dialogs_(dialogs), scheduler_(scheduler) {}

PresetFailureToastController::~PresetFailureToastController() { close(); }

void PresetFailureToastController::show(const QString& message, QWidget& beside) {
    // Ends the old toast together with its timer, which would otherwise close the new toast too
    // early.
    close();
    // A tool window of the dialog: it stays with it, above it, and never takes the focus or a click.
    auto* toast = new QWidget(&beside, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                           Qt::WindowTransparentForInput);
    toast->setObjectName(QStringLiteral("presetFailureToast"));
    toast->setAttribute(Qt::WA_TranslucentBackground);
    toast->setAttribute(Qt::WA_ShowWithoutActivating);
    toast->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(toast);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* capsule = new ProductToastContent(scheduler_.clock(), toast);
    capsule->setMessage(message, false);
    layout->addWidget(capsule);
    // Sized only now that the capsule holds its message, because toastFrame() places the toast by
    // this size.
    toast->adjustSize();

    const QRectF dialog(beside.frameGeometry());
    const QScreen* screen = beside.screen();
    const QRectF frame = PresetNamePlacement::toastFrame(dialog, QSizeF(toast->size()), availableArea(screen));
    toast->move(frame.topLeft().toPoint());
    panel_ = toast;
    dialogs_.begin(QtDialogWindows::windowOf(toast));
    toast->show();
    toast->raise();

    // The timer calls back into this controller, so the destructor goes through close() to cancel
    // it.
    dismissal_ = scheduler_.after(PresetNamePlacement::toastDuration(message), [this] { close(); });
}

void PresetFailureToastController::close() {
    dismissal_.cancel();
    dismissal_ = {};
    // Null when nothing shows, and also when the dialog has already deleted the toast as its
    // child, so a repeated call does no harm.
    if (QWidget* toast = panel_.data()) {
        panel_ = nullptr;
        toast->close();
        toast->deleteLater();
    }
}

// ---- Dialog

EqualizerPresetNameWindowController::EqualizerPresetNameWindowController(QuickPanelDialogCoordinator& dialogs,
                                                                         Scheduler& scheduler, QObject* parent)
    : QObject(parent), dialogs_(dialogs), scheduler_(scheduler), failureToast_(dialogs, scheduler) {}

// Stops the delayed placement and the toast's timer first, then deletes the window at once instead
// of later, because its callbacks point at this controller.
EqualizerPresetNameWindowController::~EqualizerPresetNameWindowController() {
    placement_.cancel();
    failureToast_.close();
    delete window_.data();
}

void EqualizerPresetNameWindowController::present(PresetNameRequest request) {
    // With a dialog open the new request is dropped whole: the title, the typed name and the
    // callback stay those of the first.
    if (QWidget* open = window_.data()) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    // The request is unpacked before buildWindow(), which reads the title, the name and, through
    // valid(), canSave_.
    title_ = std::move(request.title);
    failureMessage_ = std::move(request.failureMessage);
    canSave_ = request.canSave;
    onSave_ = std::move(request.onSave);
    name_ = QString::fromStdString(request.initialName);
    failed_ = false;

    QWidget* window = buildWindow();
    window_ = window;
    window->adjustSize();
    // Centred on the screen of the panel (or the primary screen) until it is placed.
    QObject* panel = dialogs_.sourceWindow();
    QWindow* panelWindow = panel ? QtDialogWindows::windowOf(panel) : nullptr;
    QScreen* screen = panelWindow && panelWindow->screen() ? panelWindow->screen() : QGuiApplication::primaryScreen();
    // Subtracting the window's own centre gives its top left corner: on a free area of 1920 by
    // 1080 at 0,0, a 300 by 200 window goes to 959 - 149 = 810 and 539 - 99 = 440.
    if (screen) window->move(screen->availableGeometry().center() - window->rect().center());

    dialogs_.begin(QtDialogWindows::windowOf(window));
    // Hides the provisional position, so the user doesn't see the window jump when place() moves
    // it.
    window->setWindowOpacity(0);
    window->show();
    window->raise();
    window->activateWindow();
    // Kept in placement_ so that close() can cancel it when the dialog ends before the next turn.
    placement_ = scheduler_.after(Duration::zero(), [this] { place(); });
    Q_EMIT changed();
}

QWidget* EqualizerPresetNameWindowController::buildWindow() {
    auto* window = new PresetNameWindow([this] { cancel(); });
    window->setWindowTitle(L10n::qtext(title_));
    window->setFixedWidth(static_cast<int>(PresetNamePlacement::dialogWidth));

    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    // Ties the window to the size its layout asks for, so the user can't resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* glass = new ProductGlassSurface(GlassSurfaceOptions{false, true, 0, cornerRadius}, window);
    glass->setFixedWidth(static_cast<int>(PresetNamePlacement::dialogWidth));
    outer->addWidget(glass);

    auto* column = new QVBoxLayout(glass);
    column->setContentsMargins(contentInset, contentInset, contentInset, contentInset);
    column->setSpacing(contentSpacing);
    auto* heading = new ProductLabel(L10n::qtext(title_), ProductFont::headline(), glass);
    heading->setObjectName(QStringLiteral("presetNameTitle"));
    column->addWidget(heading);

    auto* field = new QLineEdit(glass);
    field->setObjectName(QStringLiteral("presetNameField"));
    field->setPlaceholderText(L10n::qtext("方案名称"));
    field->setFont(ProductFont::body());
    field->setText(name_);
    field->setMinimumHeight(26);
    field_ = field;
    // textEdited reports typing only, not setText(), so the field's update inside setName()
    // doesn't come back here.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { setName(text); });
    // Return works even while the button is disabled, so save() has to test the name itself.
    connect(field, &QLineEdit::returnPressed, this, [this] { submit(); });
    column->addWidget(field);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* cancelButton = new ProductButton(L10n::qtext("取消"), ProductButton::Style::standard, glass);
    cancelButton->setObjectName(QStringLiteral("presetNameCancel"));
    auto* doneButton = new ProductButton(L10n::qtext("完成"), ProductButton::Style::prominent, glass);
    doneButton->setObjectName(QStringLiteral("presetNameDone"));
    doneButton->setEnabled(valid());
    connect(cancelButton, &QAbstractButton::clicked, this, [this] { cancel(); });
    connect(doneButton, &QAbstractButton::clicked, this, [this] { submit(); });
    // The button is the context object: the connection ends with it, while the controller lives on
    // for the next dialog.
    connect(this, &EqualizerPresetNameWindowController::changed, doneButton,
            [this, doneButton] { doneButton->setEnabled(valid()); });
    row->addWidget(cancelButton);
    row->addStretch(1);
    row->addWidget(doneButton);
    column->addLayout(row);
    return window;
}

void EqualizerPresetNameWindowController::place() {
    QWidget* window = window_.data();
    // The QPointer is empty if the window was deleted from elsewhere before this turn came.
    if (!window) return;
    window->adjustSize();
    QObject* panel = dialogs_.sourceWindow();
    QWindow* panelWindow = panel ? QtDialogWindows::windowOf(panel) : nullptr;
    std::optional<QRectF> visiblePanel;
    std::optional<QRectF> panelArea;
    // A hidden panel isn't used as an anchor; both values then stay empty and dialogOrigin()
    // decides without them.
    if (panelWindow && panelWindow->isVisible()) {
        visiblePanel = QRectF(panelWindow->frameGeometry());
        panelArea = availableArea(panelWindow->screen());
    }
    // Without an origin the window keeps the centred position from present().
    if (const auto origin = PresetNamePlacement::dialogOrigin(QRectF(window->frameGeometry()), visiblePanel, panelArea)) {
        window->move(origin->toPoint());
    }
    // Done whether or not the window was moved; otherwise it would stay open but invisible.
    window->setWindowOpacity(1);
    if (field_) field_->setFocus(Qt::OtherFocusReason);
}

void EqualizerPresetNameWindowController::setName(const QString& name) {
    AnalyticsUI::tracking<QString>(AnalyticsControl::toneName, AnalyticsInteraction::edit, [this] { return name_; },
                                   [this](const QString& value) {
                                       // An unchanged name emits no changed(), which spares the
                                       // listeners a needless update.
                                       if (name_ == value) return;
                                       name_ = value;
                                       // Needed when code, not typing, sets the name. Typed text
                                       // already matches, and setting it again would move the
                                       // cursor.
                                       if (field_ && field_->text() != value) field_->setText(value);
                                       Q_EMIT changed();
                                   })(name);
}

QLineEdit* EqualizerPresetNameWindowController::nameField() const { return field_.data(); }

// Three spaces count as empty, and with canSave_ false no name is valid.
bool EqualizerPresetNameWindowController::valid() const { return canSave_ && !name_.trimmed().isEmpty(); }

void EqualizerPresetNameWindowController::save() {
    if (!canSave_ || name_.trimmed().isEmpty()) return;
    // A missing callback counts as a refusal, the same as one that answers false.
    if (onSave_ && onSave_(name_.toStdString())) {
        close();
        return;
    }
    // Stays set through further typing; only the next present() that opens a dialog resets it.
    failed_ = true;
    if (QWidget* window = window_.data()) failureToast_.show(L10n::qtext(failureMessage_), *window);
    Q_EMIT changed();
}

// The record covers each attempt, including one that save() then turns away because the name is
// empty.
void EqualizerPresetNameWindowController::submit() {
    AnalyticsUI::action(AnalyticsControl::toneCreateSave, false, [this] { save(); })();
}

void EqualizerPresetNameWindowController::cancel() {
    AnalyticsUI::action(AnalyticsControl::toneCreateCancel, false, [this] { close(); })();
}

// The one way out for a saved and a cancelled dialog. The delayed placement and the toast end
// before the window they belong to.
void EqualizerPresetNameWindowController::close() {
    placement_.cancel();
    failureToast_.close();
    if (QWidget* window = window_.data()) {
        // Cleared before the window closes, so a present() that follows builds a new dialog
        // instead of raising the one awaiting deletion.
        window_ = nullptr;
        window->close();
        // Deletion waits for the event loop because close() often runs inside a click or key
        // handler of this very window.
        window->deleteLater();
    }
    // Releases whatever the caller's callback captured.
    onSave_ = {};
    // Sent last, when window() already answers null, so listeners find the dialog closed.
    Q_EMIT changed();
}

}  // namespace tessaly
