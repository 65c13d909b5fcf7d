/*
 * Shows the status item in the desktop's tray over D-Bus. The constructor exports an object
 * carrying the adaptor, claims a service name and announces that name to the tray watcher, again
 * whenever a watcher appears. Setters store the new state first and then emit an adaptor signal,
 * so a host that reads the properties in response gets the new values. Clicks travel the other
 * way: the host calls an adaptor slot, which goes through activate() to the clicked() signal,
 * leaving behind the position that buttonGeometry() reports.
 */
#include "shell/status/StatusNotifierStatusItem.h"

#include "foundation/Identity.h"
#include "foundation/Log.h"
#include "shell/status/StatusSymbolIcon.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QtEndian>

#include <atomic>

namespace tessaly::sni {

// An icon picture as the protocol carries it: ARGB32 in network byte order.
struct Image {
    int width = 0;
    int height = 0;
    // Four bytes a pixel with no padding between rows, so a 22 by 22 picture has 1936 bytes.
    QByteArray data;
};
using Images = QList<Image>;

struct ToolTip {
    QString iconName;
    Images images;
    QString title;
    QString text;
};

// The order and types of the fields are the wire format, signature (iiay); the reading operator
// must take them in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const Image& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Image& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.data;
    argument.endStructure();
    return argument;
}

// Goes out as (sa(iiay)ss); the nested list uses the Image operators above.
QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.images << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.images >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

}  // namespace tessaly::sni

// Needed before the types can serve as property types and be registered with D-Bus; a QList of a
// declared type needs no declaration of its own.
Q_DECLARE_METATYPE(tessaly::sni::Image)
Q_DECLARE_METATYPE(tessaly::sni::ToolTip)

namespace tessaly {

namespace {

const Logger& log() {
    static const Logger logger("StatusBar");
    return logger;
}

// Hosts name device pixels; Qt places windows in its scaled ones, which keep each screen's origin
// and divide what lies past it by the screen's pixel ratio.
QPoint scaledPoint(QPoint device) {
    // With a screen at (1920, 0), 1280 by 720 scaled and ratio 1.5, the device area is 1920 by
    // 1080 from that origin. Device point (2220, 30) lies 300 and 30 past it, giving (2120, 20).
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect scaled = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        if (QRect(scaled.topLeft(), (QSizeF(scaled.size()) * ratio).toSize()).contains(device))
            return scaled.topLeft() + (device - scaled.topLeft()) / ratio;
    }
    // A point on no screen passes through unchanged.
    return device;
}

sni::Images imagesOf(const QIcon& icon) {
    sni::Images images;
    if (icon.isNull()) return images;
    for (int size : {16, 22, 24, 32, 48}) {
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) continue;
        // Left uninitialized because the loops below write every pixel; 32-bit rows carry no
        // padding, so the size matches.
        QByteArray data(static_cast<qsizetype>(image.sizeInBytes()), Qt::Uninitialized);
        auto* out = reinterpret_cast<quint32*>(data.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            // Pixel 0xFF102030 becomes the bytes FF 10 20 30 whatever the machine's byte order.
            for (int x = 0; x < image.width(); ++x) *out++ = qToBigEndian(line[x]);
        }
        // The picture's own size is sent, since a pixmap may differ from the size asked for.
        images.append({image.width(), image.height(), data});
    }
    return images;
}

}  // namespace

// org.kde.StatusNotifierItem over the item's state.
class StatusNotifierItemAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(tessaly::sni::Images IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(tessaly::sni::Images OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(tessaly::sni::Images AttentionIconPixmap READ noImages)
    Q_PROPERTY(tessaly::sni::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // The adaptor belongs to the exported object, which the item owns, so the item reference
    // outlives it.
    StatusNotifierItemAdaptor(StatusNotifierStatusItem& item, QObject* object) : QDBusAbstractAdaptor(object), item_(item) {}

    QString category() const { return QStringLiteral("Hardware"); }
    QString id() const { return QString::fromUtf8(identity::executableName); }
    QString title() const { return QString::fromUtf8(identity::displayName); }
    QString status() const { return item_.status(); }
    int windowId() const { return 0; }
    QString iconName() const { return item_.iconName(); }
    // Rendered afresh at each read; nothing is cached.
    sni::Images iconPixmap() const { return imagesOf(item_.icon()); }
    QString none() const { return {}; }
    sni::Images noImages() const { return {}; }
    sni::ToolTip toolTip() const { return {item_.iconName(), {}, item_.toolTipTitle(), item_.toolTipText()}; }
    // False asks the host to call Activate on a primary click instead of opening a menu.
    bool itemIsMenu() const { return false; }
    // No menu of its own: a right click opens the panel.
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

public Q_SLOTS:
    void Activate(int x, int y) { item_.activate(Qt::LeftButton, x, y); }
    void SecondaryActivate(int x, int y) { item_.activate(Qt::MiddleButton, x, y); }
    void ContextMenu(int x, int y) { item_.activate(Qt::RightButton, x, y); }
    // Accepted and ignored, so a host's scroll call still finds its method.
    void Scroll(int, const QString&) {}

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierStatusItem& item_;
};

StatusNotifierStatusItem::StatusNotifierStatusItem(QDBusConnection connection, QObject* parent)
    : StatusItem(parent), connection_(std::move(connection)), object_(std::make_unique<QObject>()) {
    // Runs once per process, before the export, because Qt can't marshal these types until they
    // are registered.
    static const bool registered = [] {
        qDBusRegisterMetaType<sni::Image>();
        qDBusRegisterMetaType<sni::Images>();
        qDBusRegisterMetaType<sni::ToolTip>();
        return true;
    }();
    (void)registered;
    static std::atomic<int> count{0};
    // The counter keeps names distinct within a process: the second item of process 4321 is
    // org.kde.StatusNotifierItem-4321-2.
    serviceName_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count);
    adaptor_ = new StatusNotifierItemAdaptor(*this, object_.get());
    // The object is exported before the name is claimed, so whoever sees the name finds the object
    // there. If the export fails, the name isn't requested.
    if (!connection_.registerObject(QString::fromUtf8(objectPath), object_.get(), QDBusConnection::ExportAdaptors) ||
        !connection_.registerService(serviceName_)) {
        log().error("StatusNotifierItem not registered on the session bus: " + connection_.lastError().message().toStdString());
    }
    // A watcher that starts later (a desktop shell restarting) learns of the item again.
    watcher_ = new QDBusServiceWatcher(QString::fromUtf8(watcherService), connection_, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { registerWithWatcher(); });
    // The signal above reports only later starts, so a watcher already running is told here.
    registerWithWatcher();
}

StatusNotifierStatusItem::~StatusNotifierStatusItem() {
    // Runs while the exported object still exists, since members are destroyed after this body.
    connection_.unregisterService(serviceName_);
    connection_.unregisterObject(QString::fromUtf8(objectPath));
}

bool StatusNotifierStatusItem::watcherRuns(const QDBusConnection& connection) {
    const QDBusConnectionInterface* bus = connection.interface();
    // Waits for the bus to answer; without a bus interface, or on an error reply, the result is
    // false.
    return bus && bus->isServiceRegistered(QString::fromUtf8(watcherService)).value();
}

void StatusNotifierStatusItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromUtf8(watcherService), QStringLiteral("/StatusNotifierWatcher"),
                                                       QString::fromUtf8(watcherService),
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // The reply is dropped, so construction doesn't wait for the watcher and a call that finds
    // none passes silently.
    connection_.asyncCall(call);
}

void StatusNotifierStatusItem::setSymbol(const std::string& name) {
    icon_ = StatusSymbolIcon::icon(name);
    iconName_ = StatusSymbolIcon::themeName(name);
    Q_EMIT adaptor_->NewIcon();
}

void StatusNotifierStatusItem::setToolTip(const QString& text) {
    // The first line is the title; the lines under it the text.
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    // "Sound\nVolume 40%\nMuted" gives the title "Sound" and the text "Volume 40%\nMuted"; without
    // a line break the text is empty.
    toolTipTitle_ = end < 0 ? text : text.left(end);
    toolTipText_ = end < 0 ? QString() : text.mid(end + 1);
    Q_EMIT adaptor_->NewToolTip();
}

void StatusNotifierStatusItem::setVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    // Hiding changes only the reported status; the item stays registered on the bus.
    Q_EMIT adaptor_->NewStatus(status());
}

std::optional<QRect> StatusNotifierStatusItem::buttonGeometry() const {
    if (!activation_) return std::nullopt;
    // One pixel at the last click, standing in for the button's frame; before a click with a
    // position there is none.
    return QRect(*activation_, QSize(1, 1));
}

void StatusNotifierStatusItem::activate(int button, int x, int y) {
    // A host that sends (0, 0) is taken to know no position, which also clears the one from an
    // earlier click. Set before the signal, so a receiver asking for buttonGeometry() gets this
    // click's place.
    activation_ = (x == 0 && y == 0) ? std::nullopt : std::optional<QPoint>(scaledPoint(QPoint(x, y)));
    Q_EMIT clicked(button);
}

}  // namespace tessaly

#include "StatusNotifierStatusItem.moc"
