/*
 * Answers each key with a copy of itself and ignores the testing configuration.
 */
#include "foundation/L10n.h"

namespace tessaly {

std::string L10n::text(std::string_view key) { return std::string(key); }

void L10n::configureForTesting(const std::filesystem::path&, const std::string&) {}

}  // namespace tessaly
