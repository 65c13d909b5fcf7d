/*
 * Checks how a process is matched to the Flatpak or snap application it belongs to. Two table
 * tests hand record text straight to the parsers flatpakApplicationID and
 * snapApplicationFromCgroup and compare the answer, which is empty for text that names no valid
 * application. The last test lays out a small process tree on disk and asks
 * ProcfsProcessInformation, so it covers where the records are found and which one wins, while the
 * tables cover their syntax.
 */
#include "platform/processes/ProcfsProcessInformation.h"
#include "platform/processes/SandboxedApplication.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace tessaly {
namespace {

TEST(SandboxedApplication, FlatpakRecordsNameTheirApplication) {
    struct Case {
        const char* what;
        std::string record;
        std::optional<std::string> id;
    };
    // This group has a well-formed name too, so the case shows that the group is checked and not
    // just the key.
    const std::string runtime = "[Runtime]\nname=org.freedesktop.Platform\n";
    // An identifier needs at least three parts: org.example is refused, org.example.Player
    // accepted. The first name in [Application] is final, so "bad id" yields nothing although a
    // valid name follows. The oversized record also starts with a valid name, but its 38 bytes of
    // text come on top of maxSandboxRecordBytes of filler, and it is refused as a whole rather
    // than read up to the limit.
    for (const Case& c : {
             Case{"an application", "[Application]\nname=org.gnome.Lollypop\nruntime=runtime/org.gnome.Platform/x86_64/45\n",
                  "org.gnome.Lollypop"},
             Case{"blanks, comments, CR LF", "# made by flatpak\r\n[Application]\r\n  name = com.example.Radio-Tuner \r\n",
                  "com.example.Radio-Tuner"},
             Case{"after another group", "[Instance]\nname=not.this.one\n[Application]\nname=org.example.Player", "org.example.Player"},
             Case{"a runtime's record", runtime, std::nullopt},
             Case{"the first name decides", "[Application]\nname=bad id\nname=org.example.Second\n", std::nullopt},
             Case{"two parts", "[Application]\nname=org.example\n", std::nullopt},
             Case{"an empty part", "[Application]\nname=org..example\n", std::nullopt},
             Case{"a part starting with a digit", "[Application]\nname=org.example.1Player\n", std::nullopt},
             Case{"a path", "[Application]\nname=../../etc/passwd\n", std::nullopt},
             Case{"a slash", "[Application]\nname=org.example/x.y\n", std::nullopt},
             Case{"too long", "[Application]\nname=org.example." + std::string(250, 'a') + "\n", std::nullopt},
             Case{"no equals sign", "[Application]\nname org.example.Player\n", std::nullopt},
             Case{"an unclosed group", "[Application\nname=org.example.Player\n", std::nullopt},
             Case{"empty", "", std::nullopt},
             Case{"binary", std::string("\0\xFF[Application]\nname=\x01.\x02.\x03", 29), std::nullopt},
             Case{"oversized", "[Application]\nname=org.example.Player\n" + std::string(maxSandboxRecordBytes, '#'), std::nullopt},
         }) {
        EXPECT_EQ(flatpakApplicationID(c.record), c.id) << c.what;
    }
}

TEST(SandboxedApplication, SnapUnitsInTheCgroupNameTheSnap) {
    using Snap = SandboxedApplication;
    const auto snap = [](std::string id, std::string app) { return Snap{Snap::Kind::snap, std::move(id), std::move(app)}; };
    // The run identifier that ends a scope's name. It holds hyphens itself, so cutting at the last
    // hyphen would not find the application: firefox-3f9c2d1e-... must still give firefox.
    const std::string uuid = "3f9c2d1e-7b4a-4c21-9e0f-1a2b3c4d5e6f";
    struct Case {
        const char* what;
        std::string cgroup;
        std::optional<Snap> found;
    };
    const std::string user = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    // A scope must end in a full uuid after a hyphen or a dot; a service carries none, so
    // tuner-daemon keeps its hyphen. An instance key stays in the identifier (vlc_beta), but the
    // 11 letters of abcdefghijk are too many. A hook gives the snap with an empty application. The
    // unit need not be the last part of the path, as /renderer shows, but a bare unit name without
    // the colon-separated fields is refused.
    for (const Case& c : {
             Case{"a scope of today's snapd", user + "snap.firefox.firefox-" + uuid + ".scope\n", snap("firefox", "firefox")},
             Case{"an older scope", user + "snap.spotify.spotify." + uuid + ".scope\n", snap("spotify", "spotify")},
             Case{"a service", "0::/system.slice/snap.radio-box.tuner-daemon.service\n", snap("radio-box", "tuner-daemon")},
             Case{"an instance", user + "snap.vlc_beta.vlc-" + uuid + ".scope\n", snap("vlc_beta", "vlc")},
             Case{"a hook", user + "snap.vlc.hook.configure-" + uuid + ".scope\n", snap("vlc", "")},
             Case{"cgroup v1 lines", "12:pids:/user.slice\n1:name=systemd:/user.slice/snap.mpv.mpv-" + uuid + ".scope\n",
                  snap("mpv", "mpv")},
             Case{"a nested cgroup below the unit", user + "snap.chromium.chromium-" + uuid + ".scope/renderer\n",
                  snap("chromium", "chromium")},
             Case{"no snap", user + "app-gnome-org.gnome.Lollypop-4242.scope\n", std::nullopt},
             Case{"a scope without its run", user + "snap.firefox.firefox.scope\n", std::nullopt},
             Case{"a short uuid", user + "snap.firefox.firefox-3f9c2d1e.scope\n", std::nullopt},
             Case{"an upper-case snap", user + "snap.Firefox.firefox-" + uuid + ".scope\n", std::nullopt},
             Case{"no application", "0::/system.slice/snap.firefox.service\n", std::nullopt},
             Case{"a doubled hyphen", "0::/system.slice/snap.fire--fox.firefox.service\n", std::nullopt},
             Case{"a path in the name", "0::/system.slice/snap.x.../../etc.service\n", std::nullopt},
             Case{"a long instance key", "0::/system.slice/snap.vlc_abcdefghijk.vlc.service\n", std::nullopt},
             Case{"no path field", "snap.firefox.firefox.service\n", std::nullopt},
             Case{"empty", "", std::nullopt},
             Case{"oversized", std::string(maxSandboxRecordBytes, '/') + "0::/snap.mpv.mpv.service", std::nullopt},
         }) {
        EXPECT_EQ(snapApplicationFromCgroup(c.cgroup), c.found) << c.what;
    }
}

// Read from a process's own root and its cgroup record, a Flatpak record first.
TEST(SandboxedApplication, ProcfsReadsTheSandboxOfAProcess) {
    test::TemporaryDirectory proc;
    // The folders are made first because ofstream creates none. The stream is a temporary, so the
    // file is flushed and closed when the statement ends, before anything reads it.
    const auto write = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories((proc.path() / path).parent_path());
        std::ofstream(proc.path() / path) << text;
    };
    // 100 holds two valid records, and the Flatpak one must win.
    write("100/root/.flatpak-info", "[Application]\nname=org.example.Player\n");
    write("100/cgroup", "0::/user.slice/snap.mpv.mpv.service\n");
    // A Flatpak record that names no application does not end the search: 200 is answered from its
    // cgroup record.
    write("200/root/.flatpak-info", "[Runtime]\nname=org.freedesktop.Platform\n");
    write("200/cgroup", "0::/user.slice/snap.mpv.mpv.service\n");
    write("300/cgroup", "0::/user.slice/user@1000.service/app.slice/app-player.scope\n");
    ProcfsProcessInformation processes(proc.path());
    using Snap = SandboxedApplication;
    EXPECT_EQ(processes.sandboxedApplication(100), (Snap{Snap::Kind::flatpak, "org.example.Player", ""}));
    EXPECT_EQ(processes.sandboxedApplication(200), (Snap{Snap::Kind::snap, "mpv", "mpv"}));
    EXPECT_EQ(processes.sandboxedApplication(300), std::nullopt);
    // 400 has no folder at all and 0 is no process's identifier; both answer nothing instead of
    // failing.
    EXPECT_EQ(processes.sandboxedApplication(400), std::nullopt);
    EXPECT_EQ(processes.sandboxedApplication(0), std::nullopt);
    // This test runs in no sandbox.
    EXPECT_EQ(ProcfsProcessInformation().sandboxedApplication(::getpid()), std::nullopt);
}

}  // namespace
}  // namespace tessaly
