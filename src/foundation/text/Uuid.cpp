/*
 * Makes and checks UUID text in one canonical spelling, so that equal UUIDs are equal strings;
 * normalizing rests on the validity check and changes only letter case.
 */
#include "foundation/text/Uuid.h"

#include <QUuid>

#include <cctype>

namespace tessaly::uuid {

std::string makeV4() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

bool isValid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters: std::isxdigit is undefined for a negative char, which a non-ASCII byte
        // can be.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::optional<std::string> normalized(std::string_view text) {
    if (!isValid(text)) return std::nullopt;
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

}  // namespace tessaly::uuid
