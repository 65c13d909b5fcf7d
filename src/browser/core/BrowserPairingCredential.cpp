/*
 * Makes, reads and removes the one file that holds the pairing token. Nothing is cached, so a load
 * after create or remove sees what the file holds by then. Reading treats a failure as having no
 * token, while creating and removing report it by throwing.
 */
#include "browser/core/BrowserPairingCredential.h"

#include "foundation/Files.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <array>
#include <cstdint>

namespace tessaly::BrowserPairingCredential {

namespace {

std::filesystem::path folder() { return paths::applicationSupport() / "BrowserConnection"; }

bool isTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool isWellFormed(const std::string& text) {
    if (text.size() != tokenLength) return false;
    for (const char c : text)
        if (!isTokenCharacter(c)) return false;
    return true;
}

std::filesystem::path fileURL() {
    std::error_code error;
    const auto directory = folder();
    if (!files::ensureDirectory(directory, error, 0700))
        throw Error(error, "cannot create " + directory.string());
    return directory / "pairing-v1";
}

std::optional<std::string> load() {
    try {
        std::error_code error;
        // One byte more than a token is read at most: a longer file is not a token.
        auto bytes = files::readFile(fileURL(), error, tokenLength, files::Links::refuse);
        if (!bytes || !isWellFormed(*bytes)) return std::nullopt;
        return bytes;
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::string create() {
    // Eight 32-bit words are 32 bytes. Base64 turns them into 43 characters and one "=", which is
    // omitted, leaving exactly tokenLength.
    std::array<std::uint32_t, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray random(reinterpret_cast<const char*>(words.data()), sizeof words);
    const std::string token =
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
    const auto path = fileURL();
    std::error_code error;
    // Written 0600 from the start through a temporary file renamed into place; never chmod-ed after.
    if (!files::atomicWriteOwnerOnly(path, token, error)) throw Error(error, "cannot write " + path.string());
    return token;
}

void remove() {
    // Built from folder() and not fileURL(), so removing does not create the folder.
    const auto path = folder() / "pairing-v1";
    std::error_code error;
    // A missing file returns false without an error. The two excepted errors also mean that no
    // file is at this path.
    if (!std::filesystem::remove(path, error) && error && error != std::errc::no_such_file_or_directory &&
        error != std::errc::not_a_directory)
        throw Error(error, "cannot remove " + path.string());
}

}  // namespace tessaly::BrowserPairingCredential
