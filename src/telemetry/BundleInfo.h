#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What the running program knows about itself: its identity, version, build and packaging.
// Telemetry, the update check and the About section read it; tests build their own.
struct BundleInfo {
    // "com.kovrin.corvexa" only in builds configured as production releases; development
    // builds carry the development identifier.
    std::string identifier{};
    std::optional<std::string> shortVersion{};       // marketing version, "1.4.2"
    std::optional<std::string> build{};              // build text, used verbatim
    std::optional<std::string> acquisitionSource{};  // packaged campaign tag, when any
    // The copyright line the build was given, verbatim (may be empty); none when not given.
    std::optional<std::string> copyright{};
    // Languages the program is localised in, best match for the user first.
    std::vector<std::string> preferredLocalizations{};
    // Folder of read-only resources shipped with the program.
    std::optional<std::filesystem::path> resourceDirectory{};

    // The values this build was configured with.
    static BundleInfo running();
};

// Whether this process may count as a production run of the program.
struct RunEnvironment {
    BundleInfo bundle;
    // The process runs under a test runner (the test suites set TESSALY_UNDER_TEST).
    bool underTestRunner = false;

    // Production identity and not under test: the only runs that collect usage statistics.
    bool isProduction() const;
    // Production or development identity and not under test: the runs that keep a crash marker.
    bool keepsCrashMarker() const;

    static RunEnvironment current();
};

}  // namespace tessaly
