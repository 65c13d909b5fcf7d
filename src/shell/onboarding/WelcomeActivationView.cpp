/*
 * Turns the first mouse press, key press or accessibility press into one call of a callback. All
 * three routes end in activate(), which holds the fire-once rule, so a new kind of input should go
 * through it too. Keyboard focus is requested through the scheduler after showing, and the request
 * is dropped if the view goes first.
 */
#include "shell/onboarding/WelcomeActivationView.h"

#include "foundation/l10n/L10n.h"
#include "telemetry/core/AppAnalytics.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace tessaly {
namespace {

// The surface as assistive technologies see it: a button named by the prompt, pressable.
class WelcomeActivationAccessible final : public QAccessibleWidget {
public:
    explicit WelcomeActivationAccessible(WelcomeActivationView* view) : QAccessibleWidget(view, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return L10n::qtext("点击任意位置或按任意键开始");
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // Names other than the press action are ignored.
    void doAction(const QString& name) override {
        if (name == pressAction()) static_cast<WelcomeActivationView*>(widget())->accessibilityPress();
    }
};

// The name is the class name from Qt's meta-object, namespace included, so renaming the class
// means changing this string. Null for other objects lets Qt go on to its other factories.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("tessaly::WelcomeActivationView") && object && object->isWidgetType()) {
        return new WelcomeActivationAccessible(static_cast<WelcomeActivationView*>(object));
    }
    return nullptr;
}

}  // namespace

WelcomeActivationView::WelcomeActivationView(Scheduler& scheduler, std::function<void()> onActivate, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler), onActivate_(std::move(onActivate)) {
    // A static local runs its initialiser once, so the factory is installed once however many
    // views are made.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(L10n::qtext("点击任意位置或按任意键开始"));
}

WelcomeActivationView::~WelcomeActivationView() {
    // The pending request and the callback go first, so nothing set off by the focus change below
    // can call out from a view being destroyed.
    focusRequest_.cancel();
    onActivate_ = nullptr;
    if (window() != this && window()->focusWidget() == this) clearFocus();
}

void WelcomeActivationView::activate() {
    if (activated_) return;
    if (!onActivate_) return;
    // Set before the callback runs, so a callback that leads back here doesn't fire twice. Without
    // a callback the flag stays false and a later press can still fire.
    activated_ = true;
    AppAnalytics::shared().interaction(AnalyticsControl::onboardingWelcomeStart, AnalyticsInteraction::click);
    onActivate_();
}

bool WelcomeActivationView::accessibilityPress() {
    activate();
    return true;
}

void WelcomeActivationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus on the next turn, once the window is set up, unless it already fired.
    focusRequest_.cancel();
    // Showing again replaces a waiting request. The state is checked when the request runs,
    // because the view may have fired or been hidden by then.
    focusRequest_ = scheduler_.after(Duration::zero(), lifetime_.guard([this] {
        if (!activated_ && isVisible() && window()) setFocus(Qt::OtherFocusReason);
    }));
}

void WelcomeActivationView::mousePressEvent(QMouseEvent* event) {
    // Accepted even when nothing fires, so the press doesn't reach the parent widget.
    event->accept();
    activate();
}

void WelcomeActivationView::keyPressEvent(QKeyEvent* event) {
    // Any key, a modifier alone included; nothing passes on.
    event->accept();
    activate();
}

bool WelcomeActivationView::event(QEvent* event) {
    // Tab and Backtab would move the focus instead of reaching keyPressEvent.
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

}  // namespace tessaly
