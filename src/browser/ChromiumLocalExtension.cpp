/*
 * Keeps unpacked copies of the shipped extension in the application-support folder, one for Edge
 * and one for the other kinds. prepare() reads the shipped tree into memory, adapts the manifest
 * for Edge and swaps in a complete new folder when the files differ. preparedFolder() does this on
 * request and lets failures through as exceptions, while refreshInstalled() handles copies that
 * already exist, asks canAutomaticallyUpdate() first and logs a failed copy. Both record the
 * revision found in the prepared folder, which readyRevision() then answers from.
 */
#include "browser/ChromiumLocalExtension.h"
#include "foundation/Identity.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Resources.h"
#include "foundation/text/Json.h"
#include "foundation/text/Uuid.h"

#include <map>
#include <set>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaly::ChromiumLocalExtension {

namespace fs = std::filesystem;

namespace {

const Logger log("ChromiumLocalExtension");
// Holds the revision of the copy last prepared for each browser; a missing entry means that no
// valid revision is known.
std::map<BrowserKind, std::string> readyRevisions;  // main thread only

using FileSet = std::map<std::string, std::string>;

std::system_error failure(std::errc code, const std::string& what) {
    return std::system_error(std::make_error_code(code), what);
}

std::optional<Json> readObject(const fs::path& file) {
    std::error_code error;
    const auto text = files::readFile(file, error, 1 << 20);
    if (!text) return std::nullopt;
    auto value = json::tryParse(*text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// An absent key, a value that is not an array and an array with an item that is not a string all
// give an empty list.
std::vector<std::string> stringList(const Json& manifest, const char* key) {
    std::vector<std::string> list;
    const auto found = manifest.find(key);
    if (found == manifest.end() || !found->is_array()) return list;
    for (const auto& item : *found) {
        if (!item.is_string()) return {};
        list.push_back(item.get<std::string>());
    }
    return list;
}

// Writes the list back even when the manifest had none, so "permissions" is an array afterwards in
// every case.
void dropContentSettings(Json& manifest) {
    auto permissions = stringList(manifest, "permissions");
    std::erase(permissions, "contentSettings");
    manifest["permissions"] = permissions;
}

std::string edgeManifest(const std::string& bytes) {
    const auto parsed = json::tryParse(bytes);
    if (!parsed) throw failure(std::errc::invalid_argument, "the extension manifest does not parse");
    Json manifest = parsed->is_object() ? *parsed : Json::object();
    dropContentSettings(manifest);
    // nlohmann's objects keep their keys sorted, so the same manifest always gives the same bytes.
    return manifest.dump(2) + "\n";
}

// Every regular file below `folder` by its relative path; a link or any other kind is skipped,
// never followed.
FileSet regularFiles(const fs::path& folder, bool required) {
    // `required` separates the two uses: an unreadable shipped file must stop the preparation,
    // while an unreadable file in the existing copy is left out of the set, so that a copy lacking
    // a needed file compares as different and is replaced.
    FileSet set;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    if (error) {
        if (required) throw std::system_error(error, "cannot list " + folder.string());
        return set;
    }
    for (const auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) {
            if (required) throw std::system_error(error, "cannot list " + folder.string());
            break;
        }
        const auto status = walk->symlink_status(error);
        if (error || !fs::is_regular_file(status)) continue;
        std::error_code readError;
        auto bytes = files::readFile(walk->path(), readError, 64 << 20);
        if (!bytes) {
            if (required) throw std::system_error(readError, "cannot read " + walk->path().string());
            continue;
        }
        // Keys are relative to the folder, so "icons/a.png" in the source matches "icons/a.png" in
        // the copy, wherever the two folders lie.
        set.emplace(fs::relative(walk->path(), folder).generic_string(), std::move(*bytes));
    }
    return set;
}

// RENAME_EXCHANGE swaps the two names in one atomic step, so `to` is at no moment missing or half
// written. Both paths must exist and lie on the same filesystem.
void exchange(const fs::path& from, const fs::path& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot swap in " + to.string());
}

}  // namespace

std::optional<fs::path> sourceFolder() {
    const auto root = resources::resourceRoot();
    if (!root) return std::nullopt;
    return *root / "ChromeExtension";
}

fs::path destinationFolder(BrowserKind browser) {
    const bool edge = browser == BrowserKind::edge;
    // A copy an earlier release prepared stays where the browser loaded it from.
    const fs::path earlier =
        paths::applicationSupport() / (edge ? identity::earlierEdgeExtensionFolder : identity::earlierChromeExtensionFolder);
    std::error_code error;
    // symlink_status does not follow links, so a link at the earlier path does not count as a
    // folder.
    if (fs::is_directory(fs::symlink_status(earlier, error))) return earlier;
    return paths::applicationSupport() / (edge ? identity::edgeExtensionFolder : identity::chromeExtensionFolder);
}

// Returns `destination` once it holds exactly the shipped regular files, with the manifest adapted
// for Edge. Throws when the source has no manifest or a step fails.
fs::path prepare(const fs::path& shipped, const fs::path& destination, BrowserKind browser) {
    std::error_code error;
    const fs::path source = fs::canonical(shipped, error);
    if (error || !fs::exists(source / "manifest.json"))
        throw failure(std::errc::no_such_file_or_directory, "no extension manifest in " + shipped.string());
    FileSet prepared = regularFiles(source, true);
    // This has to come before the comparison; otherwise an up-to-date Edge copy would differ from
    // the shipped manifest and be replaced each time.
    if (browser == BrowserKind::edge) prepared["manifest.json"] = edgeManifest(prepared["manifest.json"]);
    // The comparison covers names and contents, so an extra, missing or changed file leads to a
    // whole new folder. An equal copy is left untouched on disk.
    if (regularFiles(destination, false) == prepared) return destination;

    // A sibling of the destination, because a rename cannot cross filesystems; the UUID keeps
    // separate preparations apart.
    const fs::path temporary = destination.parent_path() / (".qz-extension-" + uuid::makeV4());
    if (!fs::create_directories(temporary, error) && error) throw std::system_error(error, "cannot create " + temporary.string());
    try {
        for (const auto& [relative, bytes] : prepared) {
            const fs::path file = temporary / relative;
            fs::create_directories(file.parent_path());
            if (!files::atomicWrite(file, bytes, error, 0644, files::Durability::atomicOnly))
                throw std::system_error(error, "cannot write " + file.string());
        }
        // The exchange needs something at the destination, so a first preparation takes the plain
        // rename instead.
        if (fs::exists(fs::symlink_status(destination))) exchange(temporary, destination);
        else fs::rename(temporary, destination);
    } catch (...) {
        // Up to here the destination has not been changed, so a failure costs just the temporary
        // folder.
        fs::remove_all(temporary, error);
        throw;
    }
    fs::remove_all(temporary, error);  // after the swap it holds the old copy
    return destination;
}

// Decides whether a prepared copy may be replaced without the user asking for it: both manifests
// must be readable, carry the same key, and the shipped one may ask for nothing that the prepared
// one lacks.
bool canAutomaticallyUpdate(const fs::path& source, const fs::path& destination, BrowserKind browser) {
    const auto prepared = readObject(destination / "manifest.json");
    if (!prepared) return false;
    auto shipped = readObject(source / "manifest.json");
    if (!shipped) return false;
    const auto key = [](const Json& manifest) -> std::optional<std::string> {
        const auto found = manifest.find("key");
        return found != manifest.end() && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
    };
    // Two manifests without a key also count as equal here.
    if (key(*prepared) != key(*shipped)) return false;
    // The Edge copy was written without contentSettings, so leaving it in the shipped list would
    // make it look like a newly requested permission and block the update.
    if (browser == BrowserKind::edge) dropContentSettings(*shipped);
    for (const char* list : {"permissions", "host_permissions", "optional_permissions", "optional_host_permissions"}) {
        const auto have = stringList(*prepared, list);
        const std::set<std::string> granted(have.begin(), have.end());
        // Only additions matter: going from {"tabs"} to {"tabs", "storage"} is refused, while the
        // reverse passes.
        for (const auto& asked : stringList(*shipped, list))
            if (!granted.contains(asked)) return false;
    }
    return true;
}

// Every value in update.json must be a string, not just the revision, or the file yields nothing.
std::optional<std::string> revision(const fs::path& folder) {
    const auto update = readObject(folder / "update.json");
    if (!update) return std::nullopt;
    for (const auto& [key, value] : update->items())
        if (!value.is_string()) return std::nullopt;
    const auto found = update->find("revision");
    if (found == update->end()) return std::nullopt;
    const auto text = found->get<std::string>();
    // Exactly 64 lowercase hexadecimal digits are accepted; an uppercase digit is enough for a
    // refusal.
    if (text.size() != 64 || text.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    return text;
}

std::optional<std::string> readyRevision(BrowserKind browser) {
    const auto found = readyRevisions.find(browser);
    return found == readyRevisions.end() ? std::nullopt : std::optional(found->second);
}

void resetReadyRevisions() { readyRevisions.clear(); }

// Erasing on a missing or malformed revision keeps the value of an earlier copy from being
// reported for this one.
static void recordRevision(BrowserKind browser, const fs::path& folder) {
    if (const auto found = revision(folder)) readyRevisions[browser] = *found;
    else readyRevisions.erase(browser);
}

// The revision is read from the finished folder after prepare() returns, so a preparation that
// throws leaves the recorded one as it was.
fs::path preparedFolder(BrowserKind browser) {
    const auto source = sourceFolder();
    if (!source) throw failure(std::errc::no_such_file_or_directory, "no resources folder");
    std::error_code error;
    if (!files::ensureDirectory(paths::applicationSupport(), error, 0700))
        throw std::system_error(error, "cannot create the application-support folder");
    const auto folder = prepare(*source, destinationFolder(browser), browser);
    recordRevision(browser, folder);
    return folder;
}

void refreshInstalled() {
    const auto source = sourceFolder();
    if (!source) return;
    std::error_code error;
    if (!files::ensureDirectory(paths::applicationSupport(), error, 0700)) return;
    for (const auto browser : {BrowserKind::chrome, BrowserKind::edge}) {
        const auto destination = destinationFolder(browser);
        // Without a manifest there is no copy to refresh; creating the first one is left to
        // preparedFolder().
        if (!fs::exists(destination / "manifest.json", error)) continue;
        if (!canAutomaticallyUpdate(*source, destination, browser)) {
            // The old copy stays on disk, but its revision is no longer reported as ready.
            readyRevisions.erase(browser);
            continue;
        }
        // Caught per browser, so a failure for Chrome does not keep the Edge copy from being
        // refreshed.
        try {
            recordRevision(browser, prepare(*source, destination, browser));
        } catch (const std::exception& failed) {
            log.error(std::string("cannot refresh the prepared extension: ") + failed.what());
            readyRevisions.erase(browser);
        }
    }
}

}  // namespace tessaly::ChromiumLocalExtension
