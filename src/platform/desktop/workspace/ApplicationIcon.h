#pragma once

#include <memory>
#include <string>

namespace tessaly {

class ApplicationIcon;
// Icons are shared and never change, so a row that keeps its icon keeps the same object and a view
// can tell an unchanged icon by identity.
using ApplicationIconPtr = std::shared_ptr<const ApplicationIcon>;

// The image of an application row: an image file (an application's icon found through the icon
// theme) or one of the app's own symbols, shipped as SVG under the resource prefix ":/icons/".
// Symbols are template images: views tint them with the text colour.
class ApplicationIcon {
public:
    static ApplicationIconPtr file(std::string path);
    // The symbol "waveform" is the resource ":/icons/waveform.svg".
    static ApplicationIconPtr symbol(const std::string& symbolName, std::string accessibilityDescription);
    // Whether the app ships a symbol of that name.
    static bool hasSymbol(const std::string& symbolName);
    static std::string symbolResourcePath(const std::string& symbolName);

    // A file path or a resource path (":/icons/...").
    const std::string& path() const { return path_; }
    // Empty for file icons.
    const std::string& symbolName() const { return symbolName_; }
    const std::string& accessibilityDescription() const { return description_; }
    bool isTemplate() const { return isTemplate_; }

private:
    ApplicationIcon(std::string path, std::string symbolName, std::string description, bool isTemplate)
        : path_(std::move(path)), symbolName_(std::move(symbolName)), description_(std::move(description)),
          isTemplate_(isTemplate) {}

    std::string path_;
    std::string symbolName_;
    std::string description_;
    bool isTemplate_;
};

}  // namespace tessaly
