/*
 * Makes shared icon objects, either from a file path taken as given or from a symbol name turned
 * into a resource path; neither way checks that the image exists.
 */
#include "platform/desktop/workspace/ApplicationIcon.h"

#include <QFile>

namespace tessaly {

ApplicationIconPtr ApplicationIcon::file(std::string path) {
    // The constructor is private, so std::make_shared could not reach it.
    return ApplicationIconPtr(new ApplicationIcon(std::move(path), {}, {}, false));
}

ApplicationIconPtr ApplicationIcon::symbol(const std::string& symbolName, std::string accessibilityDescription) {
    return ApplicationIconPtr(
        new ApplicationIcon(symbolResourcePath(symbolName), symbolName, std::move(accessibilityDescription), true));
}

bool ApplicationIcon::hasSymbol(const std::string& symbolName) {
    // QFile opens ":/" paths from Qt's resources, so this needs no disk access.
    return QFile::exists(QString::fromStdString(symbolResourcePath(symbolName)));
}

std::string ApplicationIcon::symbolResourcePath(const std::string& symbolName) {
    return ":/icons/" + symbolName + ".svg";
}

}  // namespace tessaly
