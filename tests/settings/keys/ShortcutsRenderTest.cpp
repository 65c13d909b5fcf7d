// Renders the Keys tab in the light and the dark scheme ("settings-keys-*.png") for a person to
// look at.

#include "KeysFixture.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/dialogs/ProductInfoDialogHost.h"
#include "foundation/concurrency/Scheduler.h"
#include "support/RenderSupport.h"

#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessaly::test {
namespace {

using Action = GlobalHotKeyAction;

const ManualClock& clock() {
    static ManualClock instance;
    return instance;
}
const SettingsKit kit{clock()};

// Stands in for the settings window behind the content. The colour is resolved at each paint, so
// it follows the scheme in force at that moment.
class WindowBackdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ProductPalette::windowBackground().resolve(colorScheme(this)));
    }
};

// Ties the fixture's lifetime to a widget: as a child of the rendered page it is deleted with the
// page and then drops its share of the fixture, which the pane depends on until then.
class FixtureHolder : public QObject {
public:
    FixtureHolder(std::shared_ptr<KeysFixture> keys, QObject* parent) : QObject(parent), keys_(std::move(keys)) {}

private:
    std::shared_ptr<KeysFixture> keys_;
};

// Saved shortcuts, a duplicate attempt and a refused one.
std::shared_ptr<KeysFixture> scene(bool demonstration = false) {
    auto keys = std::make_shared<KeysFixture>(kit, demonstration);
    keys->audio.enabled = true;
    keys->audio.grant(true);
    keys->save(Action::masterVolumeUp, {0xFF52, {4 | 2}, "↑"});
    // The longest text a shortcut can have: it shrinks to fit.
    keys->save(Action::masterMute, {0xFFC9, {4 | 2 | 8 | 1}, "F12"});
    // The demonstration scene stops here with its two saved shortcuts; the failed attempts below
    // belong to the ordinary scene.
    if (demonstration) return keys;
    // Talks to the capture session directly instead of clicking a row. The callback refers to a
    // member of the fixture, which stays in place on the heap however the shared pointer is passed
    // on.
    keys->capture.start(Action::masterVolumeDown, [&hotKeys = keys->hotKeys](const HotKeyDefinition& d) {
        hotKeys.setShortcut(d, Action::masterVolumeDown);
    }, {}, {});
    // The same key and modifiers as saved for masterMute above, so this attempt ends as a
    // duplicate.
    keys->capture.handle({0xFFC9, {4 | 2 | 8 | 1}, std::nullopt});
    keys->registrar.refusedKeys.insert(0xFFC2);
    keys->capture.start(Action::nextOutputDevice, [&hotKeys = keys->hotKeys](const HotKeyDefinition& d) {
        hotKeys.setShortcut(d, Action::nextOutputDevice);
    }, {}, {});
    keys->capture.handle({0xFFC2, {4 | 2}, std::nullopt});
    return keys;
}

QWidget* page(std::shared_ptr<KeysFixture> keys, QWidget* content) {
    auto* view = new WindowBackdrop;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->addWidget(content);
    // Created after the content was added, so it comes later among the view's children. Qt deletes
    // them from the front, and the pane is gone before the fixture is let go.
    new FixtureHolder(std::move(keys), view);
    return view;
}

TEST(SettingsKeysRender, SavedDuplicateAndRefused) {
    renderBothSchemes("settings-keys-tab", {560, 860}, [] {
        auto keys = scene();
        // release() hands the pane to its new parent, so that it is not deleted twice. keys is
        // copied and not moved, because the order in which arguments are evaluated is open and a
        // move could empty it before keys->pane is read.
        return page(keys, keys->pane.release());
    });
}

TEST(SettingsKeysRender, ARowRecording) {
    renderBothSchemes("settings-keys-recording", {560, 860}, [] {
        auto keys = scene();
        keys->audio.grant(false);
        // No key press follows, so the row stays in its recording state and the empty callbacks
        // have nothing to save.
        keys->capture.start(Action::masterMute, {}, {}, {});
        return page(keys, keys->pane.release());
    });
}

TEST(SettingsKeysRender, DemonstrationSamples) {
    renderBothSchemes("settings-keys-demo", {560, 860}, [] {
        auto keys = scene(true);
        return page(keys, keys->pane.release());
    });
}

TEST(SettingsKeysRender, TheGuideOpen) {
    renderBothSchemes("settings-keys-guide", {560, 700}, [] {
        auto keys = scene();
        keys->audio.grant(false);
        KeysPane* pane = keys->pane.release();
        auto* host = new ProductInfoDialogHost(pane, keys->dialog);
        pane->openGuide();
        return page(keys, host);
    });
}

}  // namespace
}  // namespace tessaly::test
