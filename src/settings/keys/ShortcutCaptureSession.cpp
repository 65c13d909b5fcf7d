#include "settings/keys/ShortcutCaptureSession.h"

#include "foundation/l10n/L10n.h"
#include "media/core/HotKeyKeyMapping.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>

#include <array>
#include <utility>

namespace tessaly {

namespace {

constexpr std::uint32_t backSpaceKeysym = 0xFF08;
constexpr std::uint32_t escapeKeysym = 0xFF1B;
constexpr std::uint32_t f1Keysym = 0xFFBE;
constexpr std::uint32_t functionKeyCount = 20;
constexpr std::uint32_t knownModifierBits = 15;
constexpr std::uint32_t requiredModifierBits =
    HotKeyModifiers::command | HotKeyModifiers::option | HotKeyModifiers::control;

// Keys whose characters are nothing printable (the function keys are computed), named as Linux
// keyboards and desktops name them; only the arrows are drawn.
constexpr std::array<std::pair<std::uint32_t, const char*>, 13> namedKeyLabels{{
    {0xFF0D, "Enter"}, {0xFF09, "Tab"},    {0x0020, "Space"}, {backSpaceKeysym, "Backspace"}, {0xFF50, "Home"},
    {0xFF55, "Page Up"}, {0xFFFF, "Delete"}, {0xFF57, "End"}, {0xFF56, "Page Down"},        {0xFF51, "←"},
    {0xFF53, "→"},     {0xFF54, "↓"},      {0xFF52, "↑"},
}};

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

}  // namespace

// --- Session

ShortcutCaptureSession::ShortcutCaptureSession(std::unique_ptr<ShortcutKeyMonitoring> monitor, QObject* parent)
    : SettingsShortcutCapture(parent), monitor_(std::move(monitor)) {}

ShortcutCaptureSession::~ShortcutCaptureSession() {
    if (monitorInstalled_ && monitor_) monitor_->remove();
}

void ShortcutCaptureSession::start(GlobalHotKeyAction action, Capture capture, Action clear, Action cancel) {
    stop(true);
    validationMessage_.reset();
    capture_ = std::move(capture);
    clear_ = std::move(clear);
    cancel_ = std::move(cancel);
    // Only one monitor ever: a second would consume and hand over each key again.
    if (!monitorInstalled_ && monitor_) monitorInstalled_ = monitor_->install(*this);
    setActiveAction(action);
}

void ShortcutCaptureSession::stop(bool notifyCancellation) {
    Action cancel = std::exchange(cancel_, {});
    if (monitorInstalled_) {
        monitor_->remove();
        monitorInstalled_ = false;
    }
    capture_ = {};
    clear_ = {};
    setActiveAction(std::nullopt);
    if (notifyCancellation && cancel) cancel();
}

void ShortcutCaptureSession::handle(const ShortcutKeyPress& press) {
    // A press queued before the recording ended belongs to no recording.
    if (!activeAction_) return;
    if (press.keysym == backSpaceKeysym && press.modifiers.rawValue == 0) {
        Action clear = std::exchange(clear_, {});
        stop(false);
        if (clear) clear();
        return;
    }
    if (press.keysym == escapeKeysym) {
        stop(true);
        return;
    }
    const std::string label = keyLabel(press.keysym, press.characters);
    const std::uint32_t raw = press.modifiers.rawValue;
    if (!label.empty() && raw <= knownModifierBits && (raw & requiredModifierBits) != 0) {
        Capture capture = std::exchange(capture_, {});
        stop(false);
        if (capture) capture(HotKeyDefinition{press.keysym, press.modifiers, label});
        return;
    }
    // Every rejection is published, also the same text again, so each one is shown.
    validationMessage_ = L10n::text("快捷键必须包含 Ctrl、Alt 或 Super");
    Q_EMIT validationMessageChanged();
}

std::string ShortcutCaptureSession::keyLabel(std::uint32_t keysym, const std::optional<std::string>& characters) {
    for (const auto& [known, label] : namedKeyLabels) {
        if (known == keysym) return label;
    }
    if (keysym >= f1Keysym && keysym < f1Keysym + functionKeyCount) {
        return "F" + std::to_string(keysym - f1Keysym + 1);
    }
    if (!characters) return {};
    return QString::fromStdString(*characters).trimmed().toUpper().toStdString();
}

void ShortcutCaptureSession::setActiveAction(std::optional<GlobalHotKeyAction> action) {
    if (action == activeAction_) return;
    activeAction_ = action;
    Q_EMIT activeActionChanged();
}

// --- Qt monitor

ApplicationShortcutKeyMonitor::~ApplicationShortcutKeyMonitor() { remove(); }

bool ApplicationShortcutKeyMonitor::install(ShortcutCaptureSession& session) {
    auto* application = QCoreApplication::instance();
    if (!application) return false;
    session_ = &session;
    if (!installed_) application->installEventFilter(this);
    installed_ = true;
    return true;
}

void ApplicationShortcutKeyMonitor::remove() {
    if (installed_) {
        if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
    }
    installed_ = false;
    session_ = nullptr;
}

std::optional<ShortcutKeyPress> ApplicationShortcutKeyMonitor::press(const QKeyEvent& event) {
    if (isModifierKey(event.key())) return std::nullopt;
    // The keypad flag, Caps Lock and Num Lock add nothing.
    const auto mapped = HotKeyKeyMapping::fromQt(event.key(), event.modifiers());
    ShortcutKeyPress press;
    if (mapped) {
        press.keysym = mapped->keysym;
        press.modifiers = mapped->modifiers;
        // The level-0 keysym's character: letters come lower case and are upper-cased as labels.
        if ((press.keysym >= 0x20 && press.keysym <= 0x7E) || (press.keysym >= 0xA0 && press.keysym <= 0xFF)) {
            press.characters = QString(QChar(char16_t(press.keysym))).toStdString();
        }
    } else {
        press.modifiers = HotKeyKeyMapping::fromQt(Qt::Key_A, event.modifiers())->modifiers;
        if (!event.text().isEmpty()) press.characters = event.text().toStdString();
    }
    return press;
}

bool ApplicationShortcutKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (!installed_) return QObject::eventFilter(watched, event);
    const auto type = event->type();
    if (type == QEvent::ShortcutOverride) {
        // Accepting the override keeps the window's shortcuts from firing; the press that follows
        // is consumed below.
        event->accept();
        return true;
    }
    if (type != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    // The filter sees the press at its first receiver (the window), so it never travels on.
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    if (auto pressed = press(*keyEvent); pressed && !keyEvent->isAutoRepeat()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [session = session_, pressed = *pressed] {
                if (session) session->handle(pressed);
            },
            Qt::QueuedConnection);
    }
    return true;
}

}  // namespace tessaly
