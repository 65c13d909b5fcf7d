/*
 * Builds the rows of the application list from process groups. activeApplications leaves out
 * groups that bypass software volume, has buildRow settle each other group's name, icon, volume
 * and mute state through chains of fallbacks, and sorts the rows by name at the end. Rows from an
 * earlier pass can be handed in, so that names and icons carry over instead of being looked up
 * again. The other functions decide single links of these chains, such as which application owns a
 * helper or how an identifier reads as a name.
 */
#include "model/applications/ActiveApplicationRows.h"

#include "foundation/l10n/L10n.h"
#include "foundation/text/Text.h"
#include "model/discovery/AudioApplicationHostIconCache.h"
#include "model/discovery/AudioApplicationIconResolver.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unordered_map>

namespace tessaly::AudioApplicationDiscovery {
namespace {

// In order: system sounds, speech services, web audio, audio application. Each goes through
// L10n::text where it is used.
const char* const systemSoundsText = "系统声音";
const char* const speechServicesText = "语音服务";
const char* const webAudioText = "网页音频";
const char* const audioApplicationText = "音频应用";

bool isSystemSoundServer(const std::string& id) {
    return id == "systemsoundserverd" || id == "com.apple.audio.systemsoundserverd";
}
bool isSpeechService(const std::string& id) {
    return id == "com.apple.corespeechd" || id == "com.apple.speech.speechsynthesisd";
}

ApplicationIconPtr fallbackAudioApplicationIcon() {
    if (ApplicationIcon::hasSymbol("waveform")) return ApplicationIcon::symbol("waveform", L10n::text(audioApplicationText));
    return ApplicationIcon::symbol("application", L10n::text(audioApplicationText));
}

// The running application that stands for a group: the workspace's regular application with the
// group's identifier, else a process of the group that the workspace knows with a bundle and an
// icon, else any process of the group that it knows.
std::optional<RunningApplication> owningApplication(const Workspace& workspace, const std::string& bundleID,
                                                    const std::vector<std::int32_t>& pids) {
    // Gathered in the order of `pids`, so among equally good members the first pid wins.
    std::vector<RunningApplication> members;
    for (std::int32_t pid : pids) {
        if (auto application = workspace.runningApplication(pid)) members.push_back(std::move(*application));
    }
    for (auto& application : workspace.runningApplications()) {
        if (application.activationPolicy == ApplicationActivationPolicy::regular && application.bundleID == bundleID)
            return application;
    }
    for (auto& member : members) {
        if (member.bundleURL && member.icon) return member;
    }
    if (!members.empty()) return members.front();
    return std::nullopt;
}

std::optional<std::string> preferredName(const std::optional<ApplicationBundle>& bundle) {
    if (!bundle) return std::nullopt;
    return bundle->displayName ? bundle->displayName : bundle->name;
}

// The name of the group's first process (by pid, so usually the application before its helpers)
// that names itself.
std::optional<std::string> ownProcessName(const ProcessInformation& processes, const std::vector<std::int32_t>& pids) {
    for (std::int32_t pid : pids) {
        if (auto name = processes.processName(pid); name && !name->empty()) return name;
    }
    return std::nullopt;
}

// The icon the group's first process that names one (by pid) names, as the theme has it.
ApplicationIconPtr ownProcessIcon(const ProcessInformation& processes, const Workspace& workspace,
                                  const std::vector<std::int32_t>& pids) {
    for (std::int32_t pid : pids) {
        if (auto name = processes.processIconName(pid); name && !name->empty()) {
            // A name without an icon in the workspace does not end the search; the next process is
            // asked.
            if (auto icon = workspace.iconNamed(*name)) return icon;
        }
    }
    return nullptr;
}

float clampedVolume(float volume) {
    // Written as a negation so that NaN also gives 0. A volume of -0.2 becomes 0, and 1.4 becomes
    // 1.
    if (!(volume > 0)) return 0;
    return std::min(volume, 1.0f);
}

// `existing` is the row this group had before, or null for a new one. The name is settled before
// the application URL and the icon, because the owner lookup reads it.
AudioApplication buildRow(const AudioApplicationProcessGroup& group, const AudioApplication* existing,
                          const std::map<std::string, float>& savedVolumes, const std::map<std::string, bool>& savedMuted,
                          const RowServices& services, const GroupHostApplicationURL& hostApplicationURL) {
    const std::string& id = group.bundleID;
    const Workspace& workspace = services.workspace;

    std::optional<RunningApplication> running;
    // The workspace is searched for a running application only for a new row; an existing row
    // already brings its name.
    if (!existing) running = owningApplication(workspace, id, group.pids);

    std::optional<std::string> bundleURL = group.applicationURL;
    if (!bundleURL && !existing) {
        if (running) {
            // Prefers the outermost application around the executable, so a helper inside "/A.app"
            // leads to "/A.app". The running application's own bundle serves when no such folder
            // encloses it.
            bundleURL = containingApplicationBundleURL(running->executableURL ? running->executableURL : running->bundleURL);
            if (!bundleURL) bundleURL = running->bundleURL;
        }
        if (!bundleURL) bundleURL = workspace.urlForApplication(id);
    }

    std::optional<std::string> hostURL;
    std::optional<ApplicationBundle> hostBundle;
    // A host is looked for only when the group has no application URL of its own.
    if (!group.applicationURL && hostApplicationURL) {
        hostURL = hostApplicationURL(group.pids);
        if (hostURL) hostBundle = workspace.bundle(*hostURL);
    }
    std::optional<ApplicationBundle> applicationBundle;
    if (bundleURL) applicationBundle = workspace.bundle(*bundleURL);
    // Stored in the row, so the next pass can tell whether the host has changed before it reuses
    // the icon.
    std::optional<std::string> presentationBundleID = hostBundle ? hostBundle->bundleIdentifier : std::nullopt;

    // The first source with a value wins. The web audio text stands ahead of the existing name, so
    // a web audio row whose host is no longer found drops that host's name instead of keeping it.
    std::optional<std::string> name = systemServiceName(id);
    if (!name) name = preferredName(hostBundle);
    if (!name && id == webAudioBundleID) name = L10n::text(webAudioText);
    if (!name && existing) name = existing->name();
    if (!name) name = preferredName(applicationBundle);
    if (!name && running) name = running->localizedName;
    // Without a desktop entry the process's own name reads better than a word of the identifier.
    if (!name || name->empty()) name = ownProcessName(services.processes, group.pids);
    // Always yields some text, which is why `*name` can be read from here on.
    if (!name || name->empty()) name = readableBundleName(id);

    auto applicationURL = applicationURLForAudioProcess(workspace, id, *name, hostURL ? hostURL : bundleURL);

    ApplicationIconPtr reusableIcon;
    // The old icon is kept only while the same processes and the same host stand behind the row.
    // Web audio without a host URL never reuses one, since that icon may have been an earlier
    // host's. Comparing the pid lists relies on processGroups having sorted them.
    if (existing && (id != webAudioBundleID || hostURL) && existing->pids() == group.pids &&
        existing->presentationBundleID() == presentationBundleID)
        reusableIcon = existing->icon();

    const ProcessInformation& processes = services.processes;
    auto iconURL = AudioApplicationIconResolver::applicationURL(
        applicationURL, group.pids, [&](std::int32_t pid) { return executablePath(processes, pid); },
        [&](std::int32_t pid) { return processes.parentPID(pid); },
        [&](const std::string& url) { return AudioApplicationIconResolver::isApplicationBundle(workspace, url); });

    ApplicationIconPtr icon;
    // The service icon is chosen by identifier alone, ahead of any file's icon. In each branch a
    // reusable icon takes precedence over a newly made one.
    if (auto serviceIcon = systemServiceIcon(id)) icon = reusableIcon ? reusableIcon : serviceIcon;
    else if (iconURL) icon = reusableIcon ? reusableIcon : workspace.iconForFile(*iconURL);
    // A desktop entry is no bundle that processes run from: the application's own entry gives its icon.
    else if (applicationURL && workspace.bundle(*applicationURL)) icon = reusableIcon ? reusableIcon : workspace.iconForFile(*applicationURL);
    if (!icon && services.hostIconCache) icon = services.hostIconCache->icon(group.pids);
    // Without an entry's icon, the one the application names itself by (its stream's icon name).
    if (!icon) icon = reusableIcon && !reusableIcon->isTemplate() ? reusableIcon : ownProcessIcon(services.processes, workspace, group.pids);
    // A reused template icon waits until here, so that the icon the process names can replace it.
    // It still comes before the general fallback.
    if (!icon && reusableIcon && reusableIcon->isTemplate()) icon = reusableIcon;
    if (!icon) icon = fallbackAudioApplicationIcon();

    float volume = 1.0f;
    if (auto saved = savedVolumes.find(id); saved != savedVolumes.end()) {
        volume = saved->second;
    } else {
        // Without a volume saved for the group itself, the quietest of its members' saved volumes
        // applies: 0.8 and 0.3 give 0.3, so grouping makes no member louder than it was saved.
        // With none saved it is 1.
        std::optional<float> quietest;
        for (const auto& reported : group.reportedBundleIDs) {
            auto helper = savedVolumes.find(reported);
            if (helper != savedVolumes.end() && (!quietest || helper->second < *quietest)) quietest = helper->second;
        }
        volume = quietest.value_or(1.0f);
    }

    bool muted = false;
    // An entry under the group's own identifier decides alone, even a false one beside muted
    // helpers. Otherwise one muted helper mutes the group.
    if (auto saved = savedMuted.find(id); saved != savedMuted.end()) {
        muted = saved->second;
    } else {
        muted = std::any_of(group.reportedBundleIDs.begin(), group.reportedBundleIDs.end(), [&](const std::string& reported) {
            auto helper = savedMuted.find(reported);
            return helper != savedMuted.end() && helper->second;
        });
    }

    return AudioApplication(id, *name, std::move(icon), group.processObjectIDs, group.pids, clampedVolume(volume), muted,
                            std::move(presentationBundleID));
}

}  // namespace

std::vector<AudioApplication> activeApplications(const std::vector<AudioApplicationProcessGroup>& processGroups,
                                                 const std::map<std::string, float>& savedVolumes,
                                                 const std::map<std::string, bool>& savedMuted,
                                                 const std::vector<AudioApplication>& existingApplications,
                                                 const RowServices& services,
                                                 const GroupHostApplicationURL& hostApplicationURL) {
    std::unordered_map<std::string, const AudioApplication*> existingByID;
    // emplace keeps the first row when an identifier occurs twice. The pointers refer into
    // existingApplications and are used only during this call.
    for (const auto& application : existingApplications) existingByID.emplace(application.bundleID(), &application);

    GroupHostApplicationURL hostURL = hostApplicationURL;
    // The icon cache answers for hosts only when the caller passed no lookup of its own. With
    // neither, hostURL stays empty, and buildRow tests for that before calling it.
    if (!hostURL && services.hostIconCache) {
        hostURL = [cache = services.hostIconCache](const std::vector<std::int32_t>& pids) { return cache->applicationURL(pids); };
    }

    std::vector<AudioApplication> rows;
    for (const auto& group : processGroups) {
        // One matching process is enough to leave out the whole group.
        bool bypassed = std::any_of(group.pids.begin(), group.pids.end(), [&](std::int32_t pid) {
            return shouldBypassSoftwareVolume(group.bundleID, executablePath(services.processes, pid));
        });
        if (bypassed) continue;
        auto existing = existingByID.find(group.bundleID);
        rows.push_back(buildRow(group, existing == existingByID.end() ? nullptr : existing->second, savedVolumes,
                                savedMuted, services, hostURL));
    }
    sortByName(rows, services.locale);
    return rows;
}

void sortByName(std::vector<AudioApplication>& applications, const QLocale& locale) {
    QCollator collator = text::naturalCollator(locale);
    // Names are converted once and sorted with their positions, which spares a conversion in every
    // comparison and moves no rows while sorting. Names that collate as equal keep their incoming
    // order.
    std::vector<std::pair<QString, std::size_t>> keys;
    keys.reserve(applications.size());
    for (std::size_t i = 0; i < applications.size(); ++i)
        keys.emplace_back(QString::fromStdString(applications[i].name()), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
    std::vector<AudioApplication> sorted;
    sorted.reserve(applications.size());
    // Each position occurs once in `keys`, so no row is moved from twice.
    for (const auto& key : keys) sorted.push_back(std::move(applications[key.second]));
    applications = std::move(sorted);
}

std::optional<std::string> applicationURLForAudioProcess(const Workspace& workspace, const std::string& bundleID,
                                                         const std::string& displayName,
                                                         const std::optional<std::string>& preferredURL) {
    // Returned as it comes, even when the workspace finds nothing; the fallbacks below do not
    // apply to the simulator.
    if (bundleID == simulatorAudioBundleID) return workspace.urlForApplication("com.apple.iphonesimulator");
    if (auto owner = ownerBundleIdentifierForAudioProcess(bundleID, displayName)) {
        // An owner the workspace cannot locate is passed over, and the preferred URL gets its
        // turn.
        if (auto url = workspace.urlForApplication(*owner)) return url;
    }
    if (preferredURL) return preferredURL;
    return workspace.urlForApplication(bundleID);
}

// Strips a final ".helper": "com.example.player.helper" gives "com.example.player". The suffix
// must match in case and stand at the very end, so "com.example.player.helper.gpu" has no owner
// here.
std::optional<std::string> ownerBundleIdentifierForAudioProcess(const std::string& bundleID,
                                                                const std::string& displayName) {
    // Web audio carries the same identifier for every host, so only the displayed name can point
    // to Safari.
    if (bundleID == webAudioBundleID && QString::fromStdString(displayName).contains("Safari", Qt::CaseInsensitive))
        return std::string("com.apple.Safari");
    constexpr std::string_view helperSuffix = ".helper";
    if (bundleID.size() >= helperSuffix.size() &&
        std::string_view(bundleID).substr(bundleID.size() - helperSuffix.size()) == helperSuffix)
        return bundleID.substr(0, bundleID.size() - helperSuffix.size());
    return std::nullopt;
}

std::optional<std::string> systemServiceName(const std::string& bundleID) {
    if (bundleID == simulatorAudioBundleID) return std::string("iOS Simulator");
    if (isSystemSoundServer(bundleID)) return L10n::text(systemSoundsText);
    if (isSpeechService(bundleID)) return L10n::text(speechServicesText);
    return std::nullopt;
}

// The simulator has a service name but no symbol here, so its icon comes from the application URL.
ApplicationIconPtr systemServiceIcon(const std::string& bundleID) {
    if (isSystemSoundServer(bundleID)) return ApplicationIcon::symbol("speaker.wave.2.fill", L10n::text(systemSoundsText));
    if (isSpeechService(bundleID)) return ApplicationIcon::symbol("waveform", L10n::text(speechServicesText));
    return nullptr;
}

// Tries the known names first, then makes a name from the last telling part of the identifier:
// "com.example.MusicPlayer.helper" skips "helper" and becomes "Music Player".
std::string readableBundleName(const std::string& bundleID) {
    static const std::pair<const char*, const char*> knownNames[] = {
        {"com.apple.audio.systemsoundserverd", nullptr},  // translated: system sounds
        {"com.google.Chrome", "Google Chrome"},
        {"com.apple.Safari", "Safari"},
        {"com.spotify.client", "Spotify"},
        {"com.microsoft.edgemac", "Microsoft Edge"},
        {"org.mozilla.firefox", "Firefox"},
    };
    const std::pair<const char*, const char*>* best = nullptr;
    for (const auto& known : knownNames) {
        std::string_view key = known.first;
        // The dot after the key keeps the match to whole components: "com.google.Chrome.helper"
        // matches, "com.google.ChromeX" does not.
        bool matches = bundleID == key || (bundleID.size() > key.size() && bundleID.compare(0, key.size(), key) == 0 &&
                                           bundleID[key.size()] == '.');
        // The longest matching key wins, so the order of the table does not matter.
        if (matches && (!best || key.size() > std::string_view(best->first).size())) best = &known;
    }
    if (best) return best->second ? best->second : L10n::text(systemSoundsText);

    static const QStringList ignoredComponents{"helper", "renderer", "gpu", "xpc"};
    QStringList pieces = QString::fromStdString(bundleID).split('.', Qt::SkipEmptyParts);
    // Searched from the end, where identifiers are most specific. An empty identifier, or one made
    // only of ignored parts, gives the general text.
    auto piece = std::find_if(pieces.rbegin(), pieces.rend(),
                              [](const QString& p) { return !ignoredComponents.contains(p.toLower()); });
    if (piece == pieces.rend()) return L10n::text(audioApplicationText);

    // Splits only where a lower case letter or digit meets a capital. "VLCPlayer" has no such
    // place and ends up as "Vlcplayer" after the capitalisation below.
    static const QRegularExpression wordBoundary("([a-z0-9])([A-Z])");
    QString text = QString(*piece).replace(wordBoundary, "\\1 \\2");
    text.replace('-', ' ').replace('_', ' ');
    // Capitalised: each word's first letter upper case, the rest lower case.
    bool wordStart = true;
    for (QChar& c : text) {
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = c.isSpace();
    }
    std::string name = text.toStdString();
    // A part made only of hyphens or underscores is all spaces by now and would show as a blank
    // name.
    return name.find_first_not_of(' ') == std::string::npos ? L10n::text(audioApplicationText) : name;
}

// Each match on the way up replaces the one before, so the outermost application wins whatever
// folder lies between. For "/A.app/Contents/Resources/B.app" this gives "/A.app", where
// applicationBundleURLForGrouping gives the inner one.
std::optional<std::string> containingApplicationBundleURL(const std::optional<std::string>& url) {
    if (!url || url->empty()) return std::nullopt;
    std::filesystem::path current = std::filesystem::path(*url).lexically_normal();
    std::optional<std::string> outermost;
    // An absolute path ends at its root, a relative one when nothing is left.
    while (!current.empty() && current != current.root_path()) {
        if (current.has_filename() && hasApplicationExtension(current.string())) outermost = current.string();
        current = current.parent_path();
    }
    return outermost;
}

}  // namespace tessaly::AudioApplicationDiscovery
