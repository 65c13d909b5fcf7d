/*
 * Builds the row widgets of the Devices tab's device lists. A constructor creates the child
 * controls with empty texts, lays them out and connects the row's button or switch to a callback;
 * setValues then fills in one device and can be called again to show newer values. The device's id
 * or UID is kept in the row and read when the control is used, so the callback gets the identity
 * from the latest setValues call. That makes setValues necessary before a row is usable.
 */
#include "settings/devices/DevicesPaneRows.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "foundation/l10n/L10n.h"
#include "settings/kit/SettingsSymbol.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tessaly {

namespace {

// The label starts empty because its text arrives with setValues. `secondary` sets the text style
// once; a label whose colour changes with its values leaves it false and is coloured there.
ProductLabel* textLabel(QWidget* parent, qreal points, QFont::Weight weight = QFont::Normal, bool secondary = false) {
    auto* label = new ProductLabel(QString(), ProductFont::system(points, weight), parent);
    if (secondary) label->setTextStyle(ProductTextStyle::secondary);
    return label;
}

// Passing `row` to the layout's constructor installs it on that widget, which must not have a
// layout yet. Zero margins keep nested boxes, such as the volume item, from adding padding of
// their own.
QHBoxLayout* rowLayout(QWidget* row, int spacing) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The name (13-point medium) over a secondary line (11-point), taking the width left.
QVBoxLayout* nameStack(ProductLabel* name, ProductLabel* detail) {
    // Device names come from the sound server and can be long: they wrap rather than push the
    // row's controls out of the card.
    name->setWordWrap(true);
    detail->setWordWrap(true);
    // Created without a parent, so the caller has to add it to the row's layout, which then owns
    // it. Callers add it with stretch 1, which gives the names the spare width.
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    stack->addWidget(name);
    stack->addWidget(detail);
    return stack;
}

SettingsSymbol* rowIcon(QWidget* parent, const AdaptiveColor& accent, int frame) {
    // The speaker symbol is a starting value; the setValues of each row that has an icon replaces
    // it through setName.
    auto* icon = new SettingsSymbol("speaker.wave.2", frame, std::nullopt, parent);
    icon->setTint(accent);
    return icon;
}

void setText(ProductLabel* label, const std::string& text) { label->setText(QString::fromStdString(text)); }

}  // namespace

AdaptiveColor settingsToneColor(SettingsValueTone tone) {
    switch (tone) {
        case SettingsValueTone::success: return ProductPalette::successText();
        case SettingsValueTone::warning: return ProductPalette::warningText();
        // Leaves the switch for the return below, which also covers a value outside the
        // enumeration. With no default label, compilers can still warn when a new tone is not
        // handled.
        case SettingsValueTone::secondary: break;
    }
    return ProductPalette::secondaryLabel();
}

// --- VolumeMemoryRowView

VolumeMemoryRowView::VolumeMemoryRowView(AdaptiveColor accent, std::function<void(const std::string&)> reset, QWidget* parent)
    : QWidget(parent) {
    auto* row = rowLayout(this, 12);
    icon_ = rowIcon(this, accent, 22);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    name_ = textLabel(this, 13, QFont::Medium);
    // Not marked secondary here, since setValues gives this label the colour of its tone.
    status_ = textLabel(this, 11);
    row->addLayout(nameStack(name_, status_), 1);

    auto* group = new QHBoxLayout;
    group->setSpacing(10);
    // Builds one icon-and-value box. `text` is a reference to a pointer, so the call sets the
    // member (`volume_` or `count_`) to the new label; the box is returned so the caller can name
    // it for accessibility.
    auto item = [this, group](const char* symbol, ProductLabel*& text, int minimum, const char* tip) {
        auto* box = new QWidget(this);
        auto* layout = rowLayout(box, 4);
        auto* image = new SettingsSymbol(symbol, 12, ProductTextStyle::secondary, box);
        layout->addWidget(image, 0, Qt::AlignVCenter);
        text = new ProductLabel(QString(), ProductFont::system(11), box);
        text->setTextStyle(ProductTextStyle::secondary);
        layout->addWidget(text, 0, Qt::AlignVCenter);
        layout->addStretch(1);
        // The minimum width lines up the values of different rows: "5%" takes as much room as
        // "13%" while the content fits. The stretch before it keeps icon and text at the left.
        box->setMinimumWidth(minimum);
        box->setToolTip(L10n::qtext(tip));
        group->addWidget(box);
        return box;
    };
    item("speaker.wave.2", volume_, 50, "已保存的主音量")->setAccessibleName(L10n::qtext("已保存的主音量"));
    item("app.badge", count_, 40, "已保存的自定义应用音量数量");
    reset_ = new ProductSymbolButton("arrow.counterclockwise", {18, 18}, 12, this);
    reset_->setFocusPolicy(Qt::TabFocus);
    // Takes the scheme from the button each time it is called instead of capturing a colour now,
    // so the result follows the scheme in force at that moment.
    reset_->setColor([](const QWidget* button) {
        const auto scheme = colorScheme(button);
        return resolve(ProductTextStyle::secondary, scheme, ProductPalette::label().resolve(scheme));
    });
    reset_->setToolTip(L10n::qtext("重置音量记忆"));
    reset_->setAccessibleName(L10n::qtext("重置音量记忆"));
    // `id_` is read at the click, not captured here, so a row that was given another device resets
    // that one. `reset` must hold a callable, as calling an empty std::function throws.
    connect(reset_, &QAbstractButton::clicked, this, [this, reset = std::move(reset)] { reset(id_); });
    group->addWidget(reset_);
    row->addLayout(group);
}

void VolumeMemoryRowView::setValues(const DevicesPanePresentation::VolumeMemoryRow& values) {
    id_ = values.id;
    icon_->setName(values.systemImage);
    setText(name_, values.name);
    setText(status_, values.status);
    // Set on every call, so a row whose device disconnects goes from the success colour back to
    // the secondary one.
    status_->setColor(settingsToneColor(values.statusTone));
    setText(volume_, values.savedVolume);
    // The label's parent is the box made by `item`, which carries the accessible name; this adds
    // the value as its description. It must follow the setText of `volume_`, whose text it reads,
    // and a widget put between label and box would receive the description instead.
    volume_->parentWidget()->setAccessibleDescription(volume_->text());
    setText(count_, values.applicationCount);
    reset_->setEnabled(values.resetEnabled);
}

// --- ConfigurationMemoryRowView

ConfigurationMemoryRowView::ConfigurationMemoryRowView(AdaptiveColor accent, std::function<void(const std::string&)> restore,
                                                       QWidget* parent)
    : QWidget(parent) {
    auto* row = rowLayout(this, 12);
    icon_ = rowIcon(this, accent, 22);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    name_ = textLabel(this, 13, QFont::Medium);
    // Stays secondary for good: ConfigurationMemoryRow carries no tone, so setValues changes just
    // the text.
    status_ = textLabel(this, 11, QFont::Normal, true);
    row->addLayout(nameStack(name_, status_), 1);
    row->addSpacing(12);
    marker_ = textLabel(this, 11, QFont::Normal, true);
    row->addWidget(marker_, 0, Qt::AlignVCenter);
    restore_ = new ProductButton(L10n::qtext("恢复默认"), ProductButton::Style::secondary, this);
    // As in the volume row, the id is looked up at the click and `restore` must not be empty.
    connect(restore_, &QAbstractButton::clicked, this, [this, restore = std::move(restore)] { restore(id_); });
    row->addWidget(restore_, 0, Qt::AlignVCenter);
}

void ConfigurationMemoryRowView::setValues(const DevicesPanePresentation::ConfigurationMemoryRow& values) {
    id_ = values.id;
    icon_->setName(values.systemImage);
    setText(name_, values.name);
    setText(status_, values.status);
    setText(marker_, values.marker);
    // configurationMemoryRows derives this flag and the marker from one answer, so a row marked
    // "默认" has its button disabled.
    restore_->setEnabled(values.restoreEnabled);
}

// --- CycleRowView

CycleRowView::CycleRowView(AdaptiveColor accent, std::function<void(const std::string&, bool)> setIncluded, QWidget* parent)
    : QWidget(parent) {
    auto* row = rowLayout(this, 12);
    icon_ = rowIcon(this, accent, 22);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    name_ = textLabel(this, 13, QFont::Medium);
    connection_ = textLabel(this, 11, QFont::Normal, true);
    row->addLayout(nameStack(name_, connection_), 1);
    row->addSpacing(16);
    switch_ = new ProductSwitch(this);
    switch_->setTint(accent);
    // Passes the UID, not the numeric id, because cycleRows tests exclusion by UID. `on` means
    // included, the opposite sense of that function's `excluded` set.
    connect(switch_, &ProductSwitch::clicked, this, [this, setIncluded = std::move(setIncluded)](bool on) { setIncluded(uid_, on); });
    row->addWidget(switch_, 0, Qt::AlignVCenter);
}

void CycleRowView::setValues(const DevicesPanePresentation::CycleRow& values) {
    uid_ = values.uid;
    icon_->setName(values.systemImage);
    setText(name_, values.name);
    setText(connection_, values.connection);
    switch_->setChecked(values.included);
    // The switch has no text of its own; a device named "Desk" gives it "Desk · 设备快捷切换", which
    // tells the switches of different rows apart.
    switch_->setAccessibleName(QString::fromStdString(values.accessibleName));
}

// --- HiddenDeviceRowView

HiddenDeviceRowView::HiddenDeviceRowView(std::function<void(const std::string&)> restore, QWidget* parent) : QWidget(parent) {
    auto* row = rowLayout(this, 12);
    name_ = textLabel(this, 13, QFont::Medium);
    // Stretch 1 gives the name the spare width and so keeps the button at the trailing edge.
    row->addWidget(name_, 1, Qt::AlignVCenter);
    row->addSpacing(12);
    restore_ = new ProductButton(L10n::qtext("恢复显示"), ProductButton::Style::secondary, this);
    connect(restore_, &QAbstractButton::clicked, this, [this, restore = std::move(restore)] { restore(id_); });
    row->addWidget(restore_, 0, Qt::AlignVCenter);
}

void HiddenDeviceRowView::setValues(const OutputDeviceVisibilityStore::HiddenDevice& device) {
    id_ = device.id;
    setText(name_, device.name);
    // The button shows the same text in every row, so the device name is added for accessibility:
    // "恢复显示 · Desk". It is rebuilt here because the name can change with each call.
    restore_->setAccessibleName(L10n::qtext("恢复显示") + QStringLiteral(" · ") + QString::fromStdString(device.name));
}

}  // namespace tessaly
