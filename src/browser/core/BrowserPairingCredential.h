#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

// The pairing token the loopback bridge hands to a Chromium-family extension when it pairs and
// requires in every later message: 32 random bytes in unpadded base64url (43 characters), kept in
// "BrowserConnection/pairing-v1" of the application-support folder. The file is created owner-only
// (0600 in a 0700 folder) from the start. Keeps no state; main thread (any thread is safe).
// The token is a secret: never log it or show it.
namespace tessaly::BrowserPairingCredential {

inline constexpr std::size_t tokenLength = 43;

// A failure to find or create the folder or to write the file, or of the random source.
class Error : public std::system_error {
public:
    using std::system_error::system_error;
};

// The pairing file's location; creates the folder 0700 when missing (an existing one keeps its
// permissions unless they open it to others, see files::ensureDirectory). Throws Error.
std::filesystem::path fileURL();
// The stored token, or nullopt when there is no valid one (missing, a link, not a regular file, not
// exactly 43 bytes, a character outside letters, digits, "-" and "_"). Never throws.
std::optional<std::string> load();
// Makes a new token, stores it (replacing any earlier file) and returns it. Throws Error.
std::string create();
// Removes the pairing file, for a user who disconnects the browsers on purpose; a missing file
// counts as removed. Throws Error.
void remove();

// Whether `text` has the token's form.
bool isWellFormed(const std::string& text);

}  // namespace tessaly::BrowserPairingCredential
