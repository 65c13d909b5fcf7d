#pragma once

#include "media/core/GlobalHotKeyAction.h"
#include "settings/keys/KeysPanePresentation.h"
#include "settings/kit/SettingsBoundView.h"
#include "settings/kit/SettingsScroll.h"

#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <string>

namespace tessaly {

class GlobalHotKeyManager;
struct ProductInfoDialogConfiguration;
class ProductInfoDialogPresentation;
class ProductLabel;
class MediaKeySwitch;
class PublishedOutputState;
class SettingsSection;
class SettingsStore;
class SettingsSymbol;
struct SettingsKit;
class ShortcutCaptureSession;

// What the Keys tab works with. `mediaKeys`, `outputs` and `hotKeys` may be absent (the section or
// the rows then show what they can and do nothing); `capture` is the settings window's one recorder.
struct KeysPaneServices {
    const SettingsKit& kit;
    SettingsStore& defaults;
    // The volume-key takeover and its permission.
    MediaKeySwitch* mediaKeys = nullptr;
    // Whether the controls act (the takeover's switch is disabled while they do not).
    const PublishedOutputState* outputs = nullptr;
    GlobalHotKeyManager* hotKeys = nullptr;
    ShortcutCaptureSession* capture = nullptr;
    ProductInfoDialogPresentation& supportDialog;
    // Shown in rows without a shortcut; none in a live pane.
    HotKeySamples sampleShortcuts{};
};

// The recorder of one row: a custom-painted capsule that is itself the record button, with the
// clear button inside it. Main thread.
class ShortcutRecorderButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int capsuleHeight = 32;
    static constexpr qreal textPoints = 12;

    ShortcutRecorderButton(int width, QWidget* parent = nullptr);

    void setPresentation(const struct HotKeyRowPresentation& shown);
    QAbstractButton* clearButton() const { return clear_; }
    const QString& recorderText() const { return text_; }
    bool isRecording() const { return recording_; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();

    QAbstractButton* clear_;
    SettingsSymbol* symbol_;
    QString text_;
    bool recording_ = false;
    bool textSecondary_ = false;
};

// One action's row: title and status at the left, the recorder at the right.
class HotKeyRow final : public QWidget, public SettingsBoundView {
    Q_OBJECT
public:
    HotKeyRow(const KeysPaneServices& services, GlobalHotKeyAction action, int recorderWidth, QWidget* parent = nullptr);

    GlobalHotKeyAction action() const { return action_; }
    ShortcutRecorderButton* recorder() const { return recorder_; }
    ProductLabel* statusLabel() const { return status_; }
    void refresh() override;

private:
    void record();
    void clear();

    const KeysPaneServices& services_;
    GlobalHotKeyAction action_;
    ProductLabel* title_;
    ProductLabel* status_;
    ShortcutRecorderButton* recorder_;
};

// The Keys tab: the volume-key takeover section, then the global shortcut rows.
class KeysPane final : public SettingsScroll {
    Q_OBJECT
public:
    KeysPane(KeysPaneServices services, QWidget* parent = nullptr);

    SettingsSection* mediaKeySection() const { return mediaKeys_; }
    QAbstractButton* guideLink() const { return guideLink_; }
    // Where the desktop binds the keys: the note above the rows and its request to change them.
    ProductLabel* shortcutNote() const { return shortcutNote_; }
    QAbstractButton* changeDesktopKeysButton() const { return changeDesktopKeys_; }
    HotKeyRow* row(GlobalHotKeyAction action) const;

    // Sets the volume-key takeover on or off as the header switch does.
    void setMediaKeysEnabled(bool enabled);
    void openGuide();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    SettingsSection* makeMediaKeySection();
    SettingsSection* makeShortcutSection();
    void refreshMediaKeyHeader();
    void placeIllustration();
    void refreshShortcutSection();
    // The key guide as things stand: the permission, and whether the desktop offers the keys at all.
    ProductInfoDialogConfiguration guide() const;
    void refreshOpenGuide();
    void cancelRecording();

    KeysPaneServices services_;
    SettingsSection* mediaKeys_ = nullptr;
    QAbstractButton* guideLink_ = nullptr;
    ProductLabel* shortcutNote_ = nullptr;
    QAbstractButton* changeDesktopKeys_ = nullptr;
    std::vector<HotKeyRow*> rows_;
    QPointer<QWidget> watchedWindow_;
};

}  // namespace tessaly
