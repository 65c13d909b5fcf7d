/*
 * Matches running processes to the desktop entries installed in the data folders. buildIndex reads
 * the entries into lookup tables, and currentIndex hands out that index as a shared pointer,
 * rebuilding it when folder times change. Queries by pid look a process up in those tables, by
 * sandbox record, executable path or program name, and running turns the hit into a result. Two
 * mutexes guard the cached state: runningApplications holds scanMutex_ while currentIndex takes
 * indexMutex_, so code holding indexMutex_ must not start a scan.
 */
#include "platform/desktop/workspace/XdgWorkspace.h"

#include "platform/desktop/x11/X11Session.h"

#include "foundation/Files.h"
#include "foundation/l10n/L10n.h"

#include <QLocale>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include <unistd.h>

namespace tessaly {
namespace fs = std::filesystem;
namespace {

constexpr const char* identifierKey = "X-Tessaly-BundleIdentifier";

// Only the path's side is lower-cased, so `extension` must be given in lower case with its dot.
// The size check comes first because std::equal reads as many characters from `extension` as
// `actual` has.
bool hasExtension(const fs::path& path, std::string_view extension) {
    std::string actual = path.extension().string();
    return actual.size() == extension.size() &&
           std::equal(actual.begin(), actual.end(), extension.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// A path that cannot be resolved, for instance because the program is missing, is returned
// unchanged.
std::string canonicalOrSelf(const std::string& path) {
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return error ? path : canonical.string();
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Splits a colon-separated variable such as PATH and keeps only absolute pieces: "/a::b:/c" gives
// "/a" and "/c". An unset variable gives an empty list, which lets callers put in their defaults.
std::vector<fs::path> splitPaths(const char* value) {
    std::vector<fs::path> paths;
    std::string_view rest(value ? value : "");
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view piece = rest.substr(0, colon);
        if (!piece.empty() && piece.front() == '/') paths.emplace_back(std::string(piece));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return paths;
}

// Programs that run other programs: an entry that launches one (Debian's python3.11.desktop)
// names no process of it, since every script it runs would take that name.
bool isInterpreter(const fs::path& program) {
    std::string name = lowerCase(program.filename().string());
    // python3.11, lua5.4, wine64: the version does not change what the program is.
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) != 0 || name.back() == '.')) name.pop_back();
    // Names are compared after lower-casing and after trailing digits and dots are cut, so an
    // entry here must be in lower case and must not end in a digit or dot: "python3" would never
    // match.
    static const std::set<std::string, std::less<>> interpreters{
        "python", "pypy", "perl", "ruby", "node", "nodejs", "deno", "bun", "java", "mono", "dotnet", "wine",
        "wine-preloader", "lua", "luajit", "php", "gjs", "tclsh", "wish", "sh", "bash", "dash", "zsh", "ksh", "fish",
        "env"};
    return interpreters.contains(name);
}

}  // namespace

// iconTheme_ is built from the member because the parameter has already been moved from, so
// dataDirectories_ must be declared before iconTheme_ in the class. An empty locale name selects
// the Qt default locale, and a null clock turns off the reuse of scans.
XdgWorkspace::XdgWorkspace(std::vector<fs::path> dataDirectories, const ProcessInformation& processes,
                           std::string iconThemeName, std::string localeName, const Clock* clock)
    : dataDirectories_(std::move(dataDirectories)),
      processes_(processes),
      iconTheme_(dataDirectories_, std::move(iconThemeName)),
      localeName_(localeName.empty() ? QLocale().name().toStdString() : std::move(localeName)),
      clock_(clock) {}

std::vector<fs::path> XdgWorkspace::standardDataDirectories() {
    // The user's folder goes first because buildIndex lets earlier folders shadow later ones. The
    // default below also ensures that folders.front() exists when the Flatpak path is derived from
    // it.
    std::vector<fs::path> folders = splitPaths(std::getenv("XDG_DATA_HOME"));
    if (folders.empty()) folders.push_back(paths::home() / ".local/share");
    auto shared = splitPaths(std::getenv("XDG_DATA_DIRS"));
    if (shared.empty()) shared = {"/usr/local/share", "/usr/share"};
    folders.insert(folders.end(), shared.begin(), shared.end());
    // Flatpak's and snapd's exported entries, which a session started without their profile
    // scripts (autostart, a service) does not have in $XDG_DATA_DIRS.
    for (const fs::path& exported : {folders.front() / "flatpak/exports/share", fs::path("/var/lib/flatpak/exports/share"),
                                     fs::path("/var/lib/snapd/desktop")}) {
        // A folder already named by the environment keeps its earlier place, and with it its
        // precedence.
        if (std::find(folders.begin(), folders.end(), exported) == folders.end()) folders.push_back(exported);
    }
    return folders;
}

std::vector<RunningApplication> XdgWorkspace::runningApplications() const {
    // Held for the whole scan, so a second caller waits and can then reuse the fresh result
    // instead of scanning again.
    std::lock_guard scanLock(scanMutex_);
    // Without a clock nothing is stored and each call scans anew.
    if (clock_ && scannedAt_ && clock_->now() - *scannedAt_ < scanReuse) return scanned_;
    auto index = currentIndex();
    std::vector<RunningApplication> running;
    for (std::int32_t pid : processes_.processIdentifiers()) {
        // The listing matches processes by executable path alone; the queries for a single pid
        // also consult the sandbox record.
        if (auto application = runningApplication(pid, *index)) running.push_back(std::move(*application));
    }
    if (clock_) {
        // The time is taken after the scan, so a slow scan does not use up its own reuse period.
        scannedAt_ = clock_->now();
        scanned_ = running;
    }
    return running;
}

std::optional<RunningApplication> XdgWorkspace::runningApplication(std::int32_t pid) const {
    auto index = currentIndex();
    // The sandbox record is asked first. When there is none, or its application has no entry in
    // the index, the lookup falls through to the executable path.
    if (auto sandboxed = sandboxedApplication(pid, *index)) return sandboxed;
    return runningApplication(pid, *index);
}

std::optional<RunningApplication> XdgWorkspace::sandboxedApplication(std::int32_t pid, const Index& index) const {
    const std::optional<SandboxedApplication> sandbox = processes_.sandboxedApplication(pid);
    if (!sandbox) return std::nullopt;
    const InstalledApplication* installed = entryOf(*sandbox, index);
    if (installed == nullptr) return std::nullopt;
    return running(pid, *installed, processes_.executablePath(pid).value_or(""));
}

// The result points into the index, which owns it, and is null when no entry fits.
const XdgWorkspace::InstalledApplication* XdgWorkspace::entryOf(const SandboxedApplication& sandbox, const Index& index) {
    const auto& entries = index.applicationsByBundleID;
    auto found = entries.end();
    if (sandbox.kind == SandboxedApplication::Kind::flatpak) {
        found = entries.find(sandbox.id);
    } else {
        // snapd exports "<instance>_<app>.desktop"; a snap whose entry is named after another of
        // its applications (its launcher's) still has one entry of its own.
        if (!sandbox.snapApplication.empty()) found = entries.find(sandbox.id + "_" + sandbox.snapApplication);
        // Relies on the table being sorted by identifier. For id "foo", lower_bound finds the
        // first key not less than "foo_": "foo_launcher" is accepted, while "foobar", which also
        // sorts after "foo_", fails the prefix comparison and counts as not found.
        if (found == entries.end()) {
            const std::string prefix = sandbox.id + "_";
            found = entries.lower_bound(prefix);
            if (found != entries.end() && found->first.compare(0, prefix.size(), prefix) != 0) found = entries.end();
        }
    }
    return found != entries.end() ? found->second.get() : nullptr;
}

std::optional<std::string> XdgWorkspace::bundleIDOfSandboxedApplication(const SandboxedApplication& application) const {
    const InstalledApplication* installed = entryOf(application, *currentIndex());
    if (installed == nullptr) return std::nullopt;
    return installed->bundle.bundleIdentifier;
}

std::optional<RunningApplication> XdgWorkspace::runningApplication(std::int32_t pid, const Index& index) const {
    auto executable = processes_.executablePath(pid);
    if (!executable) return std::nullopt;
    // The reported path is compared as it is; the keys of byProgram had their symbolic links
    // resolved when the index was built.
    auto found = index.byProgram.find(*executable);
    if (found == index.byProgram.end()) return std::nullopt;
    return running(pid, *found->second, *executable);
}

std::optional<RunningApplication> XdgWorkspace::runningApplication(std::int32_t pid, const std::string& program) const {
    auto index = currentIndex();
    if (auto sandboxed = sandboxedApplication(pid, *index)) return sandboxed;
    if (auto byExecutable = runningApplication(pid, *index)) return byExecutable;
    // Reduces a path or bare name to the form of the table keys: "/opt/Foo/Foo" becomes "foo". A
    // path ending in a slash has no file name and gives nothing.
    const std::string name = lowerCase(fs::path(program).filename().string());
    if (name.empty()) return std::nullopt;
    // The window class an entry declares is tried before the file name of its program. If the
    // executable path cannot be read, the name the process gave stands in for it.
    for (const auto* table : {&index->byWindowClass, &index->byProgramName}) {
        auto found = table->find(name);
        if (found != table->end()) return running(pid, *found->second, processes_.executablePath(pid).value_or(program));
    }
    return std::nullopt;
}

RunningApplication XdgWorkspace::running(std::int32_t pid, const InstalledApplication& installed,
                                         const std::string& executable) const {
    const ApplicationBundle& bundle = installed.bundle;
    RunningApplication application;
    application.pid = pid;
    application.bundleID = bundle.bundleIdentifier;
    // Entries marked NoDisplay are left out of the program and window class tables, so accessory
    // arises only for applications found through their sandbox record.
    application.activationPolicy =
        installed.noDisplay ? ApplicationActivationPolicy::accessory : ApplicationActivationPolicy::regular;
    // The localised name is preferred; both stay empty when the entry has no usable name.
    application.localizedName = bundle.displayName ? bundle.displayName : bundle.name;
    application.bundleURL = bundle.url;
    application.executableURL = executable;
    application.icon = iconForFile(bundle.url);
    return application;
}

std::optional<RunningApplication> XdgWorkspace::frontmostApplication() const {
    const auto pid = X11Session::activeWindowProcess();
    return pid ? runningApplication(*pid) : std::nullopt;
}

std::optional<std::string> XdgWorkspace::urlForApplication(const std::string& bundleID) const {
    // Answered from the index, never by building a path from the identifier: identifiers come
    // from other processes and may hold anything.
    auto index = currentIndex();
    auto found = index->urlByBundleID.find(bundleID);
    if (found == index->urlByBundleID.end()) return std::nullopt;
    return found->second;
}

// Accepts two layouts: a .desktop file, or an .app folder that keeps its entry in
// Contents/Info.desktop. Only the first yields an identifier from its file name; an .app has to
// declare one in the entry. Other paths and unreadable entries give nothing.
std::optional<XdgWorkspace::Description> XdgWorkspace::describe(const std::string& url) const {
    fs::path path(url);
    Description description;
    if (hasExtension(path, ".desktop")) {
        description.entryPath = path;
        description.fileIdentifier = path.stem().string();
    } else if (hasExtension(path, ".app") && isDirectory(path)) {
        description.entryPath = path / "Contents" / "Info.desktop";
    } else {
        return std::nullopt;
    }
    auto entry = DesktopEntry::load(description.entryPath);
    if (!entry) return std::nullopt;
    description.entry = std::move(*entry);
    return description;
}

std::optional<ApplicationBundle> XdgWorkspace::bundle(const std::string& url) const {
    auto description = describe(url);
    if (!description) return std::nullopt;
    return bundleFrom(url, *description);
}

// Shared by bundle and buildIndex, so an entry opened by url and one met during indexing are read
// by the same rules. The caller supplies the fallback identifier in the description.
ApplicationBundle XdgWorkspace::bundleFrom(const std::string& url, const Description& description) const {
    const DesktopEntry& entry = description.entry;
    ApplicationBundle bundle;
    bundle.url = url;
    bundle.bundleIdentifier = entry.value(identifierKey);
    // An identifier declared in the entry wins over the one taken from the file name. Should the
    // fallback be empty as well, the next line clears it, so that callers test only for presence.
    if (!bundle.bundleIdentifier || bundle.bundleIdentifier->empty()) bundle.bundleIdentifier = description.fileIdentifier;
    if (bundle.bundleIdentifier && bundle.bundleIdentifier->empty()) bundle.bundleIdentifier.reset();
    // An empty name counts as none, so that callers fall back to another name.
    auto nonEmpty = [](std::optional<std::string> text) { return text && !text->empty() ? text : std::nullopt; };
    bundle.name = nonEmpty(entry.name());
    bundle.displayName = nonEmpty(entry.localizedValue("Name", localeName_));
    // "Application" is translated to the "APPL" that buildIndex tests for. Other types, such as
    // "Link", pass through unchanged, and a missing type stays unset.
    if (auto type = entry.type()) bundle.packageType = *type == "Application" ? "APPL" : *type;
    if (auto program = entry.program()) {
        // A relative program path starts at the .app folder itself, not at Contents where its
        // entry lies; for a plain .desktop file it starts at the folder holding the file.
        fs::path base = hasExtension(url, ".app") ? fs::path(url) : description.entryPath.parent_path();
        bundle.executablePath = resolveProgram(*program, base);
    }
    return bundle;
}

// A path with a slash is returned without checking that the file exists: "bin/../foo" under
// "/opt/x" becomes "/opt/x/foo". Only a bare name is searched in PATH, where the first executable
// match wins and no match gives nothing.
std::optional<std::string> XdgWorkspace::resolveProgram(const std::string& program, const fs::path& base) const {
    if (program.front() == '/') return program;
    if (program.find('/') != std::string::npos) return (base / program).lexically_normal().string();
    for (const auto& folder : splitPaths(std::getenv("PATH"))) {
        fs::path candidate = folder / program;
        if (isExecutableFile(candidate.string())) return candidate.string();
    }
    return std::nullopt;
}

ApplicationIconPtr XdgWorkspace::iconForFile(const std::string& path) const {
    if (auto description = describe(path)) {
        if (auto name = description->entry.icon()) {
            // The value comes from an installed entry, so an absolute image path is accepted here,
            // unlike in iconNamed.
            if (auto image = iconTheme_.lookup(*name)) return ApplicationIcon::file(*image);
        }
    }
    // Every application the app lists plays sound: without an icon of its own it gets the theme's
    // generic audio icon, else the app's own waveform.
    if (auto generic = iconTheme_.lookup("audio-x-generic")) return ApplicationIcon::file(*generic);
    return ApplicationIcon::symbol("waveform", L10n::text("应用程序"));
}

ApplicationIconPtr XdgWorkspace::iconNamed(const std::string& name) const {
    // Names come from other processes: only a plain name reaches the theme, never a path.
    if (name.empty() || name.size() > 255 || name.front() == '.') return nullptr;
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-' || c == '+';
    });
    if (!plain) return nullptr;
    if (auto image = iconTheme_.lookup(name)) return ApplicationIcon::file(*image);
    return nullptr;
}

bool XdgWorkspace::isExecutableFile(const std::string& path) const {
    std::error_code error;
    // Directories usually carry the execute bit too, so access alone would accept them; the file
    // type has to be checked as well.
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<fs::file_time_type> XdgWorkspace::folderTimes() const {
    std::vector<fs::file_time_type> times;
    for (const auto& folder : dataDirectories_) {
        std::error_code error;
        auto time = fs::last_write_time(folder / "applications", error);
        // A missing folder gets the minimum time instead of being left out, so the list keeps one
        // slot per data folder and a folder created later shows up as a change.
        times.push_back(error ? fs::file_time_type::min() : time);
    }
    return times;
}

std::shared_ptr<const XdgWorkspace::Index> XdgWorkspace::currentIndex() const {
    // Rebuilt when an applications folder changed (an application was installed or removed).
    auto times = folderTimes();
    std::lock_guard lock(indexMutex_);
    if (!index_ || index_->folderTimes != times) index_ = buildIndex(std::move(times));
    // Callers share ownership, so an index they hold stays valid and unchanged when a later call
    // replaces index_.
    return index_;
}

std::shared_ptr<const XdgWorkspace::Index> XdgWorkspace::buildIndex(std::vector<fs::file_time_type> times) const {
    auto index = std::make_shared<Index>();
    index->folderTimes = std::move(times);
    std::set<std::string> seenIDs;
    for (const auto& folder : dataDirectories_) {
        fs::path applications = folder / "applications";
        std::error_code error;
        for (fs::recursive_directory_iterator it(applications, error), end; !error && it != end; it.increment(error)) {
            if (!hasExtension(it->path(), ".desktop")) continue;
            // The desktop file id: the path below the applications folder with "/" turned into "-".
            std::string id = it->path().lexically_relative(applications).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            auto entry = DesktopEntry::load(it->path());
            if (!entry) continue;
            Description description{std::move(*entry), it->path(), id};
            ApplicationBundle bundle = bundleFrom(it->path().string(), description);
            // An entry in an earlier folder shadows later ones; a hidden entry deletes the application.
            if (!bundle.bundleIdentifier || !seenIDs.insert(*bundle.bundleIdentifier).second) continue;
            // Tested after the identifier was added to seenIDs, so a hidden entry in the user's
            // folder also blocks the system-wide entry of the same identifier.
            if (description.entry.isHidden()) continue;
            // Recorded before the type test, so urlForApplication also finds entries that are not
            // applications. A missing type fails the test below like a wrong one.
            index->urlByBundleID.emplace(*bundle.bundleIdentifier, bundle.url);
            if (bundle.packageType != "APPL") continue;
            auto installed = std::make_shared<InstalledApplication>();
            installed->noDisplay = description.entry.isNoDisplay();
            installed->bundle = std::move(bundle);
            // Filled before the filter that follows, so a sandboxed application is found even when
            // its entry is not shown or it launches an interpreter.
            index->applicationsByBundleID.emplace(*installed->bundle.bundleIdentifier, installed);
            // A process is named after an entry by its program only when the entry is one to show
            // and its program is the application itself: otherwise the name the process gives
            // itself (its stream's application name) tells two programs of one interpreter apart.
            if (!installed->bundle.executablePath || installed->noDisplay || isInterpreter(*installed->bundle.executablePath)) {
                continue;
            }
            // emplace keeps the existing value, so when two entries launch the same program, the
            // one from the earlier data folder names the process.
            index->byProgram.emplace(canonicalOrSelf(*installed->bundle.executablePath), installed);
            if (auto windowClass = description.entry.value("StartupWMClass"); windowClass && !windowClass->empty()) {
                index->byWindowClass.emplace(lowerCase(*windowClass), installed);
            }
            // Uses the file name the entry gives, before links are resolved, so a process that
            // reports the name of a link still matches.
            index->byProgramName.emplace(lowerCase(fs::path(*installed->bundle.executablePath).filename().string()), installed);
        }
    }
    return index;
}

}  // namespace tessaly
