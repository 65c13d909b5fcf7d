#pragma once

#include <QObject>

#include <map>
#include <optional>
#include <string>

namespace tessaly {

// Per-application output routing as a view shows and asks for it: ApplicationRoutes serves it in
// the app, tests serve a fake. Setters ask: nothing happens while the controls are off or for an
// output the application may not use, and the routes read back are what took effect. Main thread
// only; `changed()` follows every change of the switch, of a route chosen here and of one the
// desktop chose.
class ApplicationRouteControls : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The switch of per-application output as a whole.
    virtual bool applicationOutputEnabled() const = 0;
    virtual void setApplicationOutputEnabled(bool enabled) = 0;
    // Where each routed application plays (bundle identifier -> output UID): its route chosen in
    // the panel, else the output the desktop chose for it.
    virtual std::map<std::string, std::string> applicationOutputRoutes() const = 0;
    // Routes an application to the output `uid`, or back to the default output with none.
    virtual void setApplicationOutputDevice(const std::string& bundleID, const std::optional<std::string>& uid) = 0;
    // Sends every application routed to `uid` back to the default output.
    virtual void closeIndependentOutput(const std::string& uid) = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace tessaly
