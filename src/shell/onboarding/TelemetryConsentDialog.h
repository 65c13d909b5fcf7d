#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QAbstractButton;
class QLabel;

namespace tessaly {

class ProductButton;

// The card that asks whether the app may share usage statistics and crash diagnostics: the
// general request, or (`afterCrash`) the question after a crash. It reports the answer through
// `complete` and never closes itself; its presenter hides it. "取消" and Escape record the decline
// and then answer false; "同意" answers true and then records the accept. The privacy link opens
// the product site's "/privacy" page through `openAddress`, after recording its control. 440
// points wide, as tall as its texts need. Main thread.
class TelemetryConsentDialog : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 440;
    static constexpr int padding = 20;
    static constexpr int spacing = 16;
    static constexpr qreal cornerRadius = 24;

    using OpenAddress = std::function<void(const std::string& address)>;

    TelemetryConsentDialog(bool afterCrash, std::function<void(bool accepted)> complete, OpenAddress openAddress,
                           QWidget* parent = nullptr);

    // "https://" + the product's web host + "/privacy".
    static std::string privacyAddress();

    void decline();
    void accept();

    // Always the card's width; as tall as the texts need at it.
    QSize sizeHint() const override;

    QLabel* title() const { return title_; }
    QLabel* message() const { return message_; }
    ProductButton* declineButton() const { return declineButton_; }
    ProductButton* acceptButton() const { return acceptButton_; }
    QAbstractButton* privacyLink() const { return privacyLink_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::function<void(bool)> complete_;
    OpenAddress openAddress_;
    QLabel* title_;
    QLabel* message_;
    ProductButton* declineButton_;
    ProductButton* acceptButton_;
    QAbstractButton* privacyLink_;
};

}  // namespace tessaly
