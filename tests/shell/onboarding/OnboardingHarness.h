/*
 * Builds a PermissionOnboardingModel over fakes, so that the first-time setup can be driven
 * without a desktop, a browser or an analytics backend. The harness owns every service and lends
 * them to the model through services(), so a test changes a fake or advances the scheduler and
 * then reads the result from the model, the settings or the counters. Settings and scheduler are
 * shared between model and telemetry, which lets a test see what either stored. The harness must
 * outlive the models it makes.
 */
#pragma once

#include "ShellFakes.h"

#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "platform/desktop/UrlOpener.h"
#include "shell/onboarding/PermissionOnboardingModel.h"
#include "telemetry/analytics/AnalyticsPackage.h"
#include "telemetry/analytics/FirebaseTelemetry.h"

#include <memory>
#include <string>
#include <vector>

namespace tessaly::test {

class RecordingUrlOpener final : public UrlOpener {
public:
    std::vector<std::string> opened;
    bool open(const std::string& url) override {
        opened.push_back(url);
        // Reports failure, so callers take the path of a link that could not be opened.
        return false;
    }
};

class SilentAnalyticsPackage final : public AnalyticsPackage {
public:
    std::optional<Options> loadOptions(const std::filesystem::path&) override { return std::nullopt; }
    void configure(const Options&) override {}
    void setConsent(const ConsentMap&) override {}
    void setAnalyticsCollectionEnabled(bool) override {}
    void resetAnalyticsData() override {}
    void setUserProperty(const std::string&, const std::string&) override {}
    void logEvent(const std::string&, const std::map<std::string, std::string>&) override {}
    void setCrashCollectionEnabled(bool) override {}
    void sendUnsentReports() override {}
    void deleteUnsentReports() override {}
    void setCustomValue(const std::string&, const std::string&) override {}
    void logBreadcrumb(const std::string&) override {}
};

// What the first-time setup needs, over fakes: a controller, a manual scheduler, an in-memory
// store shared with a real telemetry adapter (a development run under test, so nothing collects).
struct OnboardingHarness {
    SettingsStore settings;
    ManualScheduler scheduler;
    FakeShellAudio audio;
    RecordingUrlOpener urls;
    SilentAnalyticsPackage package;
    // Declared after the members it is built from, since members are initialised in declaration
    // order.
    FirebaseTelemetry telemetry{settings, scheduler, package, RunEnvironment{BundleInfo{}, true}};
    int closes = 0;

    PermissionOnboardingModel::Services services() {
        return {.audio = audio, .introduction = audio.introduction, .outputs = audio, .mediaKeys = audio.mediaKeys, .defaults = settings, .scheduler = scheduler, .urls = urls, .telemetry = telemetry};
    }
    std::unique_ptr<PermissionOnboardingModel> makeModel(int startStep) {
        // The callback captures the harness by `this`; `closes` counts how often the model asked
        // for its window to close.
        return std::make_unique<PermissionOnboardingModel>(services(), startStep, [this] { ++closes; });
    }
};

}  // namespace tessaly::test
