// The app started as a user starts it: its own process, its own folders, offscreen.

#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

class AppRun : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"config", "data", "cache", "runtime"}) fs::create_directories(folders / name);
        fs::permissions(folders / "runtime", fs::perms::owner_all);
    }

    fs::path settingsFile() const { return folders / "config" / "tessaly" / "settings.json"; }

    void start(const std::string& world = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A test run keeps no crash marker; this one must, as the user's app does.
        environment.remove("TESSALY_UNDER_TEST");
        environment.remove("TESSALY_WORLD");
        if (!world.empty()) environment.insert("TESSALY_WORLD", QString::fromStdString(world));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folders / "config").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((folders / "data").string()));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString((folders / "cache").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((folders / "runtime").string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(TESSALY_APP_PROGRAM, {});
        ASSERT_TRUE(process.waitForStarted(30000));
    }

    // Waits (generously) until the app has logged `text`.
    bool waitForLog(const std::string& text) {
        while (output.find(text) == std::string::npos) {
            if (!process.waitForReadyRead(30000)) return false;
            output += process.readAll().toStdString();
        }
        return true;
    }

    // SIGTERM, then the exit status; -1 when the app did not end normally.
    int terminate() {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        output += process.readAll().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // The crash marker the run armed holds nothing: no fatal signal was seen.
    void expectMarkerArmedAndClear() {
        int markers = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folders / "data")) {
            if (entry.path().filename() != "fatal-signal") continue;
            ++markers;
            EXPECT_EQ(test::readText(entry.path()), "") << entry.path();
        }
        EXPECT_EQ(markers, 1);
    }

    test::TemporaryDirectory folders;
    QProcess process;
    std::string output;
};

// The window between the first log line and the audio's start is where a quit used to crash
// at the end of main(); the other points are there so that a quit anywhere stays clean. The
// permission introduction counts as done, so that audio starts at launch.
TEST_F(AppRun, EndsCleanlyOnSigtermAtEachPointOfStartUp) {
    fs::create_directories(settingsFile().parent_path());
    test::writeText(settingsFile(), R"({"hasCompletedPermissionIntroduction": true})");
    for (const char* point : {"Tessaly started", "Tap discovery", "Resource begin", "Process Tap software volume started"}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(std::string(point) + " #" + std::to_string(attempt));
            output.clear();
            start();
            ASSERT_TRUE(waitForLog(point)) << output;
            EXPECT_EQ(terminate(), 0) << output;
            EXPECT_NE(output.find("Tessaly quit"), std::string::npos) << output;
            expectMarkerArmedAndClear();
        }
    }
}

// Files a hand edit, another tool or someone with access to the user's folders may leave: the
// app starts anyway, says why it set each aside, and runs on the defaults.
TEST_F(AppRun, StartsOnDefaultsOverBadSettingsAndWorldFiles) {
    const struct {
        const char* name;
        std::function<void()> plant;
        bool namesWorld;
        const char* logged;
    } cases[] = {
        {"settingsBeyondDoubleRange", [this] { test::writeText(settingsFile(), R"({"maximumVolume": 1e400})"); },
         false, "number overflow"},
        {"settingsOneTaggedValue", [this] { test::writeText(settingsFile(), R"({"$data":"AAAA"})"); }, false,
         "the settings file is not a dictionary"},
        {"settingsFifo", [this] { test::makeFifo(settingsFile()); }, false, "is unreadable (cannot read: not a regular file)"},
        {"worldFifo", [this] { test::makeFifo(folders / "world.json"); }, true,
         "Audio world rejected, using the default world: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        output.clear();
        fs::remove_all(folders / "config");
        fs::create_directories(settingsFile().parent_path());
        fs::remove(folders / "world.json");
        c.plant();
        start(c.namesWorld ? (folders / "world.json").string() : std::string());
        // On the defaults the permission introduction is not done yet, so audio waits for it.
        ASSERT_TRUE(waitForLog("Audio waits for the permission introduction")) << output;
        EXPECT_NE(output.find(c.logged), std::string::npos) << output;
        EXPECT_EQ(terminate(), 0) << output;
    }
}

}  // namespace
}  // namespace tessaly
