#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace tessaly {

class PanelContext;
class PanelElidedLabel;
class PanelPlainButton;
class ProductLabel;
class SoftwareUpdateController;
struct PanelSectionContext;

// The update controller whose offer the panel shows: the demonstration's in demonstration mode,
// else the controller's; none when there is none.
SoftwareUpdateController* displayedUpdates(PanelContext& panel);

// The notice's text, present while the controller wants the notice shown and knows both the
// release and its address.
struct UpdateNoticeValues {
    std::string version;
    std::string title;  // "发现新版本 <version>", looked up
    friend bool operator==(const UpdateNoticeValues&, const UpdateNoticeValues&) = default;
};
std::optional<UpdateNoticeValues> updateNoticeValues(PanelContext& panel);

// The link: records its click, then asks the controller to open the offered address, which it
// checks again before handing it to `openInBrowser`.
void openUpdateDownload(PanelContext& panel, const std::function<void(const std::string&)>& openInBrowser);
// The close button: records its click, then lets the controller remember the offered version as
// dismissed (nothing more without an offer).
void dismissUpdateNotice(PanelContext& panel);

// The update notice's card content: "发现新版本 …" and "下载更新" as one link, and a close button.
// Built once; refresh() takes the current offer. Main thread only.
class UpdateNoticeSection final : public QWidget {
    Q_OBJECT
public:
    explicit UpdateNoticeSection(PanelSectionContext& context, QWidget* parent = nullptr);

    void refresh();
    QAbstractButton* link() const { return link_; }
    QAbstractButton* closeButton() const { return close_; }
    QString title() const;

private:
    PanelSectionContext& context_;
    QAbstractButton* link_;
    PanelElidedLabel* title_;
    QAbstractButton* close_;
};

}  // namespace tessaly
