#pragma once

#include "model/configuration/AppConfiguration.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessaly {

class SettingsStore;

// The configuration file that the settings export and import: which settings it carries, how the
// stored values become its settings and back, and reading and writing its text.
namespace ConfigurationTransfer {

// The 31 settings the file carries, in their fixed order.
const std::array<std::string_view, 31>& portableSettingKeys();

// A chosen file that cannot be imported before its text is even read.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Larger files are refused before they are read whole.
inline constexpr std::size_t maximumImportBytes = 8 * 1024 * 1024;

// The portable settings as stored (a Bool, or a number that is exactly 0 or 1, is a flag; any other
// number a 32-bit float; text; a list of texts; anything else is left out), the device profiles
// and the settings memory when they can be read, stamped `now` in whole seconds.
AppConfiguration snapshot(const SettingsStore& defaults, WallTime now);

// Pretty-printed, every object's members in ascending order. Throws JsonWriteError (a non-finite
// number).
std::string encode(const AppConfiguration& configuration);

// The document of an import: JsonReadError when it does not decode as a whole; profile and
// application volumes clamped to 0...1 (non-finite ones dropped). The version is not judged here.
AppConfiguration decode(std::string_view text);

// The text of a chosen file: only a regular file (a link is followed: the user chose it) of at most
// maximumImportBytes; FileError otherwise, with a description for the user.
std::string readFile(const std::filesystem::path& path);

// Writes the file's portable settings (other keys ignored; absent ones keep their values), replaces
// the stored device profiles, and replaces the settings memory when the file has one.
void apply(SettingsStore& defaults, const AppConfiguration& configuration);

}  // namespace ConfigurationTransfer

}  // namespace tessaly
