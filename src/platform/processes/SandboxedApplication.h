#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The application a sandboxed process belongs to, as its sandbox records it: the sandbox writes
// it before the application runs, so unlike the names a client gives itself it names the package
// the user installed, and through it the package's desktop entry.
struct SandboxedApplication {
    enum class Kind { flatpak, snap };
    Kind kind = Kind::flatpak;
    // Flatpak: the application id ("org.gnome.Lollypop"), its desktop entry's file id.
    // Snap: the snap's instance name ("firefox", "firefox_beta").
    std::string id;
    // Snap: the application within the snap ("firefox"); empty for a hook. Its desktop entry is
    // "<instance>_<application>".
    std::string snapApplication;

    friend bool operator==(const SandboxedApplication&, const SandboxedApplication&) = default;
};

// Neither record is longer than this on a real system; a longer one is refused unread.
inline constexpr std::size_t maxSandboxRecordBytes = 64 * 1024;

// The application id of a Flatpak sandbox's /.flatpak-info (a key file: "name" in its
// "[Application]" group). Nothing for a runtime's record, a malformed or oversized file, or an
// id Flatpak would not accept (at least three dot-separated parts of letters, digits, '_' and
// '-', none starting with a digit, at most 255 bytes).
std::optional<std::string> flatpakApplicationID(std::string_view flatpakInfo);

// The snap of a process from its /proc/<pid>/cgroup ("<hierarchy>:<controllers>:<path>" lines):
// snapd runs each application in a unit named after its security tag, "snap.<instance>.<app>"
// followed by ".service", "-<uuid>.scope" or ".<uuid>.scope" (hooks: "snap.<instance>.hook.<hook>").
// Nothing when no line names such a unit, or its names are not ones snapd gives.
std::optional<SandboxedApplication> snapApplicationFromCgroup(std::string_view cgroupFile);

// Whether `name` is a snap's instance name as snapd gives them ("firefox", "firefox_beta").
bool isSnapInstanceName(std::string_view name);

}  // namespace tessaly
