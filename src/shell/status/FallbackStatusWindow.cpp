#include "shell/status/FallbackStatusWindow.h"
#include "foundation/Identity.h"

#include "design/appearance/CachedPicture.h"
#include "shell/status/StatusSymbolIcon.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace tessaly {

class FallbackStatusWindow::Button final : public QWidget {
public:
    Button(FallbackStatusWindow& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
        setFixedSize(buttonSize, buttonSize);
        setAttribute(Qt::WA_Hover);
        // It never takes the focus, and Qt shows tool tips only over the active window otherwise.
        setAttribute(Qt::WA_AlwaysShowToolTips);
        setAccessibleName(QString::fromUtf8(identity::displayName));
    }

    QIcon icon;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        QColor plate = dark ? QColor(44, 44, 48, 235) : QColor(246, 246, 248, 235);
        if (underMouse()) plate = plate.lighter(dark ? 130 : 96);
        painter.setPen(QPen(dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 40), 1));
        painter.setBrush(plate);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        if (icon.isNull()) return;
        // A template image: drawn in the text colour of the scheme, like a menu bar symbol; from
        // its vector source at the pixel ratio painted at (a render may be denser than the screen).
        const QRect box = rect().adjusted(5, 5, -5, -5);
        QPixmap symbol = icon.pixmap(box.size(), paintedPixelRatio(painter));
        QPainter tint(&symbol);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(symbol.rect(), dark ? QColor(236, 236, 240) : QColor(40, 40, 44));
        tint.end();
        painter.drawPixmap(box, symbol);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (rect().contains(event->position().toPoint())) Q_EMIT owner_.clicked(static_cast<int>(event->button()));
    }

private:
    FallbackStatusWindow& owner_;
};

FallbackStatusWindow::FallbackStatusWindow(QObject* parent) : StatusItem(parent), window_(std::make_unique<QWidget>()) {
    // A normal window of the desktop, stacked with the others (a maximised window's title buttons
    // stay reachable) and listed in the task bar, where it is found when covered.
    window_->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    window_->setAttribute(Qt::WA_TranslucentBackground);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setWindowTitle(QString::fromUtf8(identity::displayName));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new Button(*this, window_.get());
    layout->addWidget(button_);
    window_->setFixedSize(buttonSize, buttonSize);
    window_->winId();
    place();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { place(); });
}

FallbackStatusWindow::~FallbackStatusWindow() = default;

void FallbackStatusWindow::place() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    window_->move(area.right() + 1 - buttonSize - screenMargin, area.bottom() + 1 - buttonSize - screenMargin);
}

void FallbackStatusWindow::setSymbol(const std::string& name) {
    button_->icon = StatusSymbolIcon::icon(name);
    button_->update();
}

bool FallbackStatusWindow::hasImage() const { return !button_->icon.isNull(); }

void FallbackStatusWindow::setToolTip(const QString& text) { button_->setToolTip(text); }

void FallbackStatusWindow::setVisible(bool visible) {
    if (!visible) {
        window_->hide();
        return;
    }
    place();
    window_->show();
    // Above the app's other windows once (the setup window opens after it), where it is looked for.
    window_->raise();
}

bool FallbackStatusWindow::isVisible() const { return window_->isVisible(); }

std::optional<QRect> FallbackStatusWindow::buttonGeometry() const {
    if (!window_->isVisible()) return std::nullopt;
    return QRect(button_->mapToGlobal(QPoint(0, 0)), button_->size());
}

QWindow* FallbackStatusWindow::buttonWindow() const { return window_->windowHandle(); }

}  // namespace tessaly
