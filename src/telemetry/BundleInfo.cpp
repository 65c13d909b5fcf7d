#include "telemetry/BundleInfo.h"

#include "foundation/Identity.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tessaly {
namespace {

std::optional<std::string> configured(const char* value) {
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The program's own languages in the picker's order; the Chinese source texts are the
// development language, so they come last as the fallback.
constexpr std::array<const char*, 16> kLocalizations = {
    "en", "zh-Hans", "zh-Hant", "ja", "ko", "de", "fr", "es", "it", "nl", "pt-BR", "sv", "da", "nb", "fi", "pl"};

std::optional<std::string> localizationFor(const QString& uiLanguage) {
    // uiLanguages() answers forms such as "de-DE", "zh-Hans-CN", "pt-BR" and "nb-NO".
    const std::string language = uiLanguage.toStdString();
    for (const char* code : kLocalizations) {
        const std::string candidate(code);
        if (language == candidate || language.starts_with(candidate + "-")) return candidate;
    }
    if (language.starts_with("zh-TW") || language.starts_with("zh-HK")) return std::string("zh-Hant");
    if (language.starts_with("zh")) return std::string("zh-Hans");
    if (language.starts_with("pt")) return std::string("pt-BR");
    if (language.starts_with("no") || language.starts_with("nn")) return std::string("nb");
    return std::nullopt;
}

}  // namespace

BundleInfo BundleInfo::running() {
    BundleInfo info;
#if TESSALY_PRODUCTION_BUILD
    info.identifier = identity::productionBundleID;
#else
    info.identifier = identity::developmentBundleID;
#endif
    info.shortVersion = configured(TESSALY_SHORT_VERSION);
    info.build = configured(TESSALY_BUILD_NUMBER);
    info.acquisitionSource = configured(TESSALY_ACQUISITION_SOURCE);
    info.resourceDirectory = std::filesystem::path(TESSALY_RESOURCE_DIRECTORY);
    for (const QString& language : QLocale::system().uiLanguages()) {
        if (auto code = localizationFor(language)) {
            if (std::find(info.preferredLocalizations.begin(), info.preferredLocalizations.end(), *code) ==
                info.preferredLocalizations.end()) {
                info.preferredLocalizations.push_back(*code);
            }
        }
    }
    if (info.preferredLocalizations.empty()) info.preferredLocalizations.push_back("zh-Hans");
    return info;
}

bool RunEnvironment::isProduction() const {
    return bundle.identifier == identity::productionBundleID && !underTestRunner;
}

bool RunEnvironment::keepsCrashMarker() const {
    return (bundle.identifier == identity::productionBundleID || bundle.identifier == identity::developmentBundleID) &&
           !underTestRunner;
}

RunEnvironment RunEnvironment::current() {
    return RunEnvironment{BundleInfo::running(), std::getenv("TESSALY_UNDER_TEST") != nullptr};
}

}  // namespace tessaly
