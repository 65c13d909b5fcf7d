#pragma once

#include "model/applications/BrowserKind.h"

#include <QObject>

#include <optional>

namespace tessaly {

// Requests to show a part of the settings window. Every change of `browserTabsRequest` asks the
// settings view to show the browser-tab section (and `browserGuide`'s set-up guide, when set);
// the window controller counts requests up and sets the counter back to 0 when the window closes.
// Main thread only.
class SettingsNavigation : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<BrowserKind>& browserGuide() const { return browserGuide_; }
    void setBrowserGuide(std::optional<BrowserKind> guide) { browserGuide_ = guide; }

    int browserTabsRequest() const { return browserTabsRequest_; }
    void setBrowserTabsRequest(int request) {
        if (request == browserTabsRequest_) return;
        browserTabsRequest_ = request;
        Q_EMIT browserTabsRequestChanged(request);
    }

Q_SIGNALS:
    void browserTabsRequestChanged(int request);

private:
    std::optional<BrowserKind> browserGuide_;
    int browserTabsRequest_ = 0;
};

}  // namespace tessaly
