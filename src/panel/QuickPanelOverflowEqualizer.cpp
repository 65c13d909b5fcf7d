/*
 * Shows the equaliser in a tool window of its own, centred on a screen. `update()` queues a wish
 * on the scheduler and only the latest one reaches `apply()`, which opens the window, refills an
 * open one or dismisses it. The window goes away either through `dismiss()`, which reports
 * nothing, or through the user's close, which ends in the wish's `onClose`. Both ways clear the
 * pointers first and pair the coordinator's `begin()` with an `end()`.
 */
#include "panel/QuickPanelOverflowEqualizer.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "foundation/l10n/L10n.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace tessaly {

// The overflow window: reports the user's close to its owner and draws the window background of
// the current scheme behind the editor.
class QuickPanelOverflowEqualizer::Window final : public QWidget {
public:
    explicit Window(std::function<void()> willClose)
        : QWidget(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), willClose_(std::move(willClose)) {
        // The owner deletes the window with deleteLater(), so Qt must not delete it on close as
        // well.
        setAttribute(Qt::WA_DeleteOnClose, false);
        setWindowTitle(L10n::qtext("均衡器"));
        // The content brings its own inset and width: the window is exactly its size, so the inset
        // is not laid twice.
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    // Closing on the owner's behalf reports nothing.
    void closeQuietly() {
        willClose_ = nullptr;
        close();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        // Emptied before the call, so a second close event finds nothing to report.
        if (auto report = std::exchange(willClose_, nullptr)) report();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ProductPalette::windowBackground().resolve(colorScheme(this)));
    }

private:
    std::function<void()> willClose_;
};

QuickPanelOverflowEqualizer::QuickPanelOverflowEqualizer(Scheduler& scheduler, QuickPanelDialogCoordinator* coordinator,
                                                         QObject* parent)
    : QObject(parent), scheduler_(scheduler), coordinator_(coordinator) {}

QWidget* QuickPanelOverflowEqualizer::window() const { return window_.data(); }

QuickPanelOverflowEqualizer::~QuickPanelOverflowEqualizer() {
    ++generation_;
    dismiss();
}

void QuickPanelOverflowEqualizer::update(Wish wish) {
    // If two calls take numbers 5 and 6 before the scheduler runs, the first callback sees 6, not
    // its own 5, and returns; only the second wish is applied.
    const std::uint64_t generation = ++generation_;
    QPointer<QuickPanelOverflowEqualizer> self(this);
    scheduler_.after(Duration::zero(), [self, generation, wish = std::move(wish)] {
        if (!self || self->generation_ != generation) return;
        self->apply(wish);
    });
}

void QuickPanelOverflowEqualizer::apply(const Wish& wish) {
    // Stored ahead of the branches, so a window already open reports to the newest callback.
    onClose_ = wish.onClose;
    if (!wish.isPresented) {
        dismiss();
        return;
    }
    if (window_) {
        // Deleting the old editor also takes it out of the layout before its successor goes in.
        // The window keeps its position.
        delete content_.data();
        content_ = wish.content ? wish.content(window_) : nullptr;
        if (content_) window_->layout()->addWidget(content_);
        return;
    }
    auto* window = new Window([self = QPointer<QuickPanelOverflowEqualizer>(this)] {
        if (self) self->windowWillClose();
    });
    window_ = window;
    content_ = wish.content ? wish.content(window) : nullptr;
    if (content_) window->layout()->addWidget(content_);
    // Sized before place(), which needs the size to centre it.
    window->adjustSize();
    place();
    window->show();
    if (coordinator_) coordinator_->begin(QtDialogWindows::windowOf(window));
    window->raise();
    window->activateWindow();
}

void QuickPanelOverflowEqualizer::place() {
    QScreen* screen = nullptr;
    if (coordinator_) {
        if (auto* source = qobject_cast<QWindow*>(coordinator_->sourceWindow())) screen = source->screen();
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QSize size = window_->frameGeometry().size();
    // With an available area of 1920 by 1040 at the origin, the centre is (959, 519), so a 400 by
    // 300 window moves to (759, 369).
    window_->move(available.center().x() - size.width() / 2, available.center().y() - size.height() / 2);
}

void QuickPanelOverflowEqualizer::dismiss() {
    auto* window = static_cast<Window*>(window_.data());
    if (!window) return;
    // Cleared before the close, so a nested call finds no window and returns.
    window_ = nullptr;
    content_ = nullptr;
    if (coordinator_) coordinator_->end(QtDialogWindows::windowOf(window));
    window->closeQuietly();
    window->deleteLater();
}

void QuickPanelOverflowEqualizer::windowWillClose() {
    QWidget* window = window_.data();
    if (!window) return;
    window_ = nullptr;
    content_ = nullptr;
    if (coordinator_) coordinator_->end(QtDialogWindows::windowOf(window));
    // Deferred because this runs inside the window's own closeEvent().
    window->deleteLater();
    // Comes last, when the state is already cleared and the callback may safely call back in.
    if (onClose_) onClose_();
}

}  // namespace tessaly
