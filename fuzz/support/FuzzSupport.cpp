/*
 * Gives the fuzz targets their process-wide setup, scratch folders and failure report. The first
 * initialize() creates one temporary root, scratchFolder() hands out emptied folders below it, and
 * an exit handler removes the root.
 */
#include "FuzzSupport.h"

#include "foundation/L10n.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace tessaly::fuzz {
namespace {

namespace fs = std::filesystem;

fs::path& scratchRoot() {
    // Constructed before removeScratch is registered, so it is destroyed only after that handler
    // has used it.
    static fs::path root;
    return root;
}

void removeScratch() {
    std::error_code error;
    if (!scratchRoot().empty()) fs::remove_all(scratchRoot(), error);
}

}  // namespace

void initialize() {
    static const bool once = [] {
        static int argc = 1;
        // Static and writable because QCoreApplication keeps referring to argc and argv for as
        // long as it lives.
        static char name[] = "tessaly-fuzz";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);  // lives as long as the process
        // Every rejected input would otherwise print its log line.
        QLoggingCategory::setFilterRules("*=false");
        L10n::pinLanguageForTesting(L10n::sourceLanguage);
        std::string pattern = (fs::temp_directory_path() / "tessaly-fuzz-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so pattern then holds the real
        // path.
        if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a scratch folder", pattern);
        scratchRoot() = pattern;
        std::atexit(removeScratch);
        return true;
    }();
    (void)once;
}

fs::path scratchFolder(std::string_view name) {
    initialize();
    fs::path folder = scratchRoot() / std::string(name);
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    if (error) fail("cannot create a scratch folder", folder.string());
    return folder;
}

void fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    // abort() skips the exit handlers, so the scratch folder of a failed run stays on disk.
    std::abort();
}

}  // namespace tessaly::fuzz
