#pragma once

#include "shell/onboarding/OnboardingPresentation.h"

#include <QWidget>

class QLabel;
class QStackedWidget;

namespace tessaly {

class Clock;
class PermissionOnboardingModel;
class ProductButton;
class ProductLabel;
class ProductProgressSpinner;

// A status card of the permission step: the card gradient in a rounded rectangle of radius 18
// with a hairline border, its content inside 16 points of horizontal margin.
class OnboardingCard : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 18;
    OnboardingCard(int verticalMargin, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The "可选" capsule beside an optional step's title, in the accent colour.
class OnboardingOptionalBadge : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingOptionalBadge(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The icon of a card: a symbol of 17 points in a frame 24 wide, the granted check mark in the
// granted colour when granted.
class OnboardingPermissionIcon : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingPermissionIcon(QWidget* parent = nullptr);
    // `color` none: the secondary text style.
    void set(const std::string& symbol, std::optional<QColor> color);
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override { return {24, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    std::optional<QColor> color_;
};

// Step 1 of the first-time setup: the title block, the audio card (the live state of the audio
// set-up, and "打开声音设置" when audio control failed to start, where the desktop has sound settings) and the optional keyboard card.
// It shows the model and forwards the gestures to it; its showing and hiding tell the model the
// page is on screen or not.
class OnboardingPermissionStep : public QWidget {
    Q_OBJECT
public:
    OnboardingPermissionStep(PermissionOnboardingModel& model, const Clock& clock, QWidget* parent = nullptr);

    void sync();

    // For tests and renders.
    ProductButton* privacyButton() const { return privacyButton_; }
    ProductButton* keyboardButton() const { return keyboardButton_; }
    QLabel* audioTitle() const;
    QLabel* audioDetail() const;
    QLabel* audioStatusTitle() const;
    QLabel* keyboardStatus() const;
    QLabel* pausedNote() const;
    QStackedWidget* audioActions() const { return audioActions_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    PermissionOnboardingModel& model_;
    OnboardingPermissionIcon* audioIcon_;
    ProductLabel* audioTitle_;
    ProductLabel* audioDetail_;
    QStackedWidget* audioActions_;
    ProductProgressSpinner* audioSpinner_;
    ProductLabel* audioStatusTitle_;
    ProductButton* privacyButton_;
    OnboardingPermissionIcon* keyboardIcon_;
    ProductLabel* keyboardStatus_;
    QWidget* keyboardControls_;
    ProductButton* keyboardButton_;
    ProductLabel* pausedNote_;
};

// The title block a step page opens with: the title (22 points, semibold, wrapping, never cut)
// over the subtitle (13 points, secondary). Both are source texts, looked up here.
QWidget* onboardingStepTitle(const std::string& title, const std::string& subtitle, QWidget* parent);

}  // namespace tessaly
