/*
 * Shows which preset one application uses and lets the user pick another from a menu. The text,
 * the list and the check mark are read from the store through ApplicationToneChoice, and a picked
 * entry is written back the same way. The store's configurationChanged signal then runs refresh(),
 * which is what updates the face; the menu itself does not touch it.
 */
#include "equalizer/controls/ApplicationTonePicker.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "equalizer/controls/EqualizerControls.h"
#include "equalizer/editor/EqualizerPresetChoices.h"
#include "model/tone/ToneEqualizerStore.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>

namespace tessaly {

ApplicationTonePicker::ApplicationTonePicker(ToneEqualizerStore& store, std::string bundleID, QWidget* parent)
    : QWidget(parent), store_(&store), bundleID_(std::move(bundleID)) {
    setObjectName(QStringLiteral("applicationTonePicker"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    MenuFaceButton::Look look;
    look.fontSize = 11;
    look.height = 22;
    look.padding = 0;
    look.spacing = 5;
    // A fixed text width keeps the face equally wide for every preset name; a longer name is cut
    // with an ellipsis.
    look.textWidth = 120;
    look.filled = false;
    look.chevronWeight = QFont::Medium;
    look.secondaryText = true;
    look.leadingSymbol = QStringLiteral("slider.horizontal.3");
    face_ = new MenuFaceButton(look, [this](QWidget* p) { return makeMenu(p); }, this);
    face_->setObjectName(QStringLiteral("applicationTonePickerFace"));
    const QString listTitle = QString::fromStdString(ApplicationToneChoice::listTitle());
    face_->setToolTip(listTitle);
    face_->setAccessibleName(listTitle);
    face_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(face_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&store, &ToneEqualizerStore::configurationChanged, this, &ApplicationTonePicker::refresh);
    refresh();
}

QString ApplicationTonePicker::title() const {
    return store_ ? QString::fromStdString(ApplicationToneChoice::title(*store_, bundleID_)) : QString();
}

QMenu* ApplicationTonePicker::makeMenu(QWidget* parent) {
    // Without a store there is nothing to list, and MenuFaceButton::openMenu() accepts the null
    // and opens nothing.
    if (!store_) return nullptr;
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("applicationTonePickerMenu"));
    menu->setTitle(QString::fromStdString(ApplicationToneChoice::listTitle()));
    menu->setPalette(ProductPalette::widgetPalette(colorScheme(parent)));
    menu->setFont(ProductFont::system(13));
    // A new menu is built for each opening, so without this the closed ones would pile up under
    // the parent.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // An action group is exclusive by default, so the checkable entries behave like radio buttons.
    auto* group = new QActionGroup(menu);
    const auto current = ApplicationToneChoice::selection(*store_, bundleID_);
    for (const PresetChoice& choice : ApplicationToneChoice::choices(*store_)) {
        if (choice.divider) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(choice.title));
        action->setCheckable(true);
        action->setChecked(choice.id == current);
        group->addAction(action);
        QPointer<ToneEqualizerStore> store = store_;
        // The handler takes copies of both ids and a guarded store pointer. It uses nothing of the
        // picker or of the loop's choice, which is gone by the time an entry is picked.
        connect(action, &QAction::triggered, menu, [store, bundleID = bundleID_, id = choice.id] {
            if (store) ApplicationToneChoice::select(*store, bundleID, id);
        });
    }
    return menu;
}

void ApplicationTonePicker::refresh() {
    const bool shown = store_ && ApplicationToneChoice::isShown(*store_);
    setVisible(shown);
    // A hidden picker keeps its old text; the refresh that shows it again also renews the text.
    if (!shown) return;
    const QString current = title();
    face_->setText(current);
    face_->setAccessibleDescription(current);
    face_->update();
}

}  // namespace tessaly
