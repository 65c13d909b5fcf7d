/*
 * Runs a MediaPlaybackController over scripted child processes and a manual scheduler, so that a
 * test plays the adapter's part and moves time itself. The controller launches children through
 * the scripted factory, and the harness finds them by their last argument, "stream" or "command".
 * A test then writes output lines to such a child or ends it. The report functions write to the
 * stream child, so one must have been launched before they are called.
 */
#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/text/Iso8601.h"
#include "media/nowplaying/MediaPlaybackController.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"
#include "platform/processes/ScriptedChildProcess.h"
#include "platform/processes/QtChildProcess.h"

#include "support/TestSupport.h"

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace tessaly::test {

// The adapter shipped in the source tree.
inline std::filesystem::path nowPlayingFolder() {
    // Goes three levels up from the media fixtures to reach the resources folder, so moving the
    // fixtures to another depth breaks this path.
    return fixture("media").parent_path().parent_path().parent_path() / "resources" / "now-playing";
}

inline std::string pngBase64(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

inline QImage filledImage(int side, QColor color) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// One scripted child as the tests drive it.
struct ScriptedChild {
    // Null when no launched child matched. The other members dereference it unchecked, so test the
    // handle first where a child may be missing.
    std::shared_ptr<ScriptedChildProcess::Record> record;

    const ChildProcess::Launch& spec() const { return *record->launch; }
    const std::vector<ChildProcess::Signal>& signals() const { return record->signals; }
    const std::string* variable(std::string_view name) const { return MediaPlaybackAdapter::variable(spec(), name); }
    void emitOutput(const std::string& bytes) const { ScriptedChildProcess::write(*record, bytes); }
    void finish(ChildProcess::Exit exit) const { ScriptedChildProcess::finish(*record, exit); }
    // An exit carries either a status or a signal number, and the other one stays empty.
    void exit(int status) const { finish({status, std::nullopt}); }
    void endBySignal(int signal) const { finish({std::nullopt, signal}); }

    // Returning the handle itself lets tests write stream()->emitOutput(...) as if stream() gave a
    // pointer.
    const ScriptedChild* operator->() const { return this; }
    explicit operator bool() const { return record != nullptr; }
    // Compares the record pointers, so two handles are equal when they refer to the same child,
    // not when two children look alike.
    friend bool operator==(const ScriptedChild&, const ScriptedChild&) = default;
};

// A controller over scripted processes and a manual scheduler.
struct NowPlayingHarness {
    ManualScheduler scheduler;
    ScriptedChildProcesses processes;
    ScriptedWorkspace workspace;
    SettingsStore settings;
    std::map<std::string, std::string> environment{
        {"HOME", "/home/ada"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"}, {"DISPLAY", ":0"}, {"LANG", "de_DE"}};
    std::filesystem::path folder = nowPlayingFolder();
    // Declared last and therefore destroyed first, while the scheduler, processes, workspace and
    // settings it was given still exist.
    std::unique_ptr<MediaPlaybackController> controller;

    NowPlayingHarness() {
        // This is the same instant as the time stamp in playingItem(), so such a report has an age
        // of zero and its position starts at exactly 30.
        scheduler.manualClock().setWallTime(*iso8601::parseWholeSeconds("2026-12-14T10:00:00Z"));
        rebuild();
    }

    void rebuild(bool sessionOnly = false) {
        // Assigning alone would build the new controller before destroying the old one, and for a
        // moment both would use the same services.
        controller.reset();
        controller = std::make_unique<MediaPlaybackController>(
            settings, sessionOnly,
            MediaPlaybackController::Services{scheduler, processes.factory(), workspace,
                                              MediaPlaybackAdapter(folder, "/usr/bin/python3", environment)});
    }

    // The launched children of one mode, in launch order.
    std::vector<ScriptedChild> launched(const std::string& mode) {
        std::vector<ScriptedChild> found;
        for (const auto& record : processes.children()) {
            if (record->launch && record->launch->arguments.back() == mode) found.push_back({record});
        }
        return found;
    }
    ScriptedChild stream() {
        // Takes the earliest stream in the list, whereas lastCommand() takes the latest command.
        // To look at a relaunched stream, use launched("stream").
        const auto streams = launched("stream");
        return streams.empty() ? ScriptedChild{} : streams.front();
    }
    ScriptedChild lastCommand() {
        const auto commands = launched("command");
        return commands.empty() ? ScriptedChild{} : commands.back();
    }

    // The line feed matters: without it the text would stay pending as an unfinished line. A
    // payload of null reports that there is no session.
    void report(const std::string& payload) { stream()->emitOutput(R"({"type":"data","payload":)" + payload + "}\n"); }
    void report(const MediaPlaybackSnapshot& snapshot) { report(snapshot.toJson().dump()); }
    void reportNothing() { report("null"); }
};

// The item name goes into both the identifier and the title, so two different items differ in
// both.
inline MediaPlaybackSnapshot playingItem(const std::string& item = "/track/1", std::int32_t pid = 4242) {
    MediaPlaybackSnapshot s;
    s.processIdentifier = pid;
    s.bundleIdentifier = "org.example.player";
    s.title = "Title " + item;
    s.contentItemIdentifier = item;
    s.duration = 300;
    s.elapsedTime = 30;
    s.timestamp = "2026-12-14T10:00:00Z";
    s.playbackRate = 1;
    s.playing = true;
    return s;
}

}  // namespace tessaly::test
