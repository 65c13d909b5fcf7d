/*
 * Collects build-time macros, the resource folder and the current language into one description of
 * the program, and decides from its identifier and the under-test flag what the run may do.
 */
#include "telemetry/BundleInfo.h"

#include "foundation/Identity.h"
#include "foundation/Resources.h"
#include "foundation/l10n/L10n.h"

#include <cstdlib>

namespace tessaly {
namespace {

std::optional<std::string> configured(const char* value) {
    // An empty macro counts as not configured, so callers get no value instead of empty text.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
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
#ifdef TESSALY_COPYRIGHT
    // Not passed through configured(), so an empty line that was given stays distinct from no line
    // at all.
    info.copyright = std::string(TESSALY_COPYRIGHT);
#endif
    info.resourceDirectory = resources::resourceRoot();
    info.preferredLocalizations = {L10n::currentLanguage()};
    return info;
}

bool RunEnvironment::isProduction() const {
    return bundle.identifier == identity::productionBundleID && !underTestRunner;
}

bool RunEnvironment::keepsCrashMarker() const {
    // Any other identifier, such as one a test fills in itself, keeps no marker even when
    // underTestRunner is false.
    return (bundle.identifier == identity::productionBundleID || bundle.identifier == identity::developmentBundleID) &&
           !underTestRunner;
}

RunEnvironment RunEnvironment::current() {
    // The under-test switch is one of the test suites' hooks, absent from a user's build.
#if TESSALY_TEST_HOOKS
    return RunEnvironment{BundleInfo::running(), std::getenv("TESSALY_UNDER_TEST") != nullptr};
#else
    return RunEnvironment{BundleInfo::running(), false};
#endif
}

}  // namespace tessaly
