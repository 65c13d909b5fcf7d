#pragma once

#include "controller/components/maintenance/DiagnosticsControls.h"

#include <QObject>

#include <string>

namespace tessaly {

class AppHealthMonitor;
class MediaKeyPermission;
class OutputState;
struct ControllerDesktop;

// The audio diagnostics as the controller last found them, and the report the user copies: the
// app's version and system, the current output, the engine's state and the health counters.
//
// Published state: `objectWillChange`, then `diagnosticsChanged`, when the diagnostics really
// changed. Main thread only.
class DiagnosticsReport final : public QObject, public DiagnosticsControls {
    Q_OBJECT

public:
    struct Context {
        const ControllerDesktop& desktop;
        const AppHealthMonitor& health;
        const OutputState& outputs;
        // Whether the media keys may be monitored.
        const MediaKeyPermission& mediaKeys;
    };

    explicit DiagnosticsReport(Context context, QObject* parent = nullptr);

    const AudioDiagnostics& diagnostics() const override { return diagnostics_; }
    // The poll hands a record over every second: one equal to the one held announces nothing.
    void publish(AudioDiagnostics diagnostics);
    // The report, one "Name: value" line each.
    std::string text() const;
    void copyDiagnostics() override;

Q_SIGNALS:
    void objectWillChange();
    void diagnosticsChanged(const AudioDiagnostics& value);
    // The report is on the clipboard.
    void copied();

private:
    Context context_;
    AudioDiagnostics diagnostics_;
};

}  // namespace tessaly
