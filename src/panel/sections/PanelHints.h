#pragma once

#include <QWidget>

class QAbstractButton;

namespace tessaly {

class PanelHeader;
class ProductLabel;
struct PanelSectionContext;

// The whole panel while the permission introduction is incomplete: the header, what the two
// permissions are for, "打开首次设置" and "退出". 380 points wide on the window background.
class PermissionIntroduction final : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 380;

    explicit PermissionIntroduction(PanelSectionContext& context, QWidget* parent = nullptr);
    void refresh();

    QAbstractButton* setupButton() const { return setup_; }
    QAbstractButton* quitButton() const { return quit_; }
    ProductLabel* paneTitle() const { return paneTitle_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PanelSectionContext& context_;
    PanelHeader* header_;
    ProductLabel* paneTitle_;
    QAbstractButton* setup_;
    QAbstractButton* quit_;
};

// Below the header while the sound system is simulated: that the devices and applications listed
// are invented, and what the app needs to control real sound (PipeWire).
class SimulatedSoundSection final : public QWidget {
    Q_OBJECT
public:
    explicit SimulatedSoundSection(PanelSectionContext& context, QWidget* parent = nullptr);
    void refresh();

    ProductLabel* title() const { return title_; }
    ProductLabel* detail() const { return detail_; }

private:
    PanelSectionContext& context_;
    ProductLabel* title_;
    ProductLabel* detail_;
};

// In place of the master volume while the current output cannot be controlled: what to do, and
// "重新检测", which asks the controller to try again.
class UnsupportedSection final : public QWidget {
    Q_OBJECT
public:
    explicit UnsupportedSection(PanelSectionContext& context, QWidget* parent = nullptr);
    QAbstractButton* retryButton() const { return retry_; }

private:
    PanelSectionContext& context_;
    QAbstractButton* retry_;
};

// The card that asks for the key-event permission the media keys need: "允许" starts the request,
// "不再显示" hides the hint for good. The panel shows it while mediaKeyHintVisible() holds.
class MediaKeyPermissionSection final : public QWidget {
    Q_OBJECT
public:
    explicit MediaKeyPermissionSection(PanelSectionContext& context, QWidget* parent = nullptr);
    void refresh();

    QAbstractButton* allowButton() const { return allow_; }
    QAbstractButton* dismissButton() const { return dismiss_; }
    ProductLabel* title() const { return title_; }
    ProductLabel* purpose() const { return purpose_; }

private:
    PanelSectionContext& context_;
    ProductLabel* title_;
    ProductLabel* purpose_;
    QAbstractButton* allow_;
    QAbstractButton* dismiss_;
};

}  // namespace tessaly
