#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessaly {

// The desktop's clipboard. Main thread.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Replaces everything on the clipboard with one plain text.
    virtual void setString(const std::string& text) = 0;
};

// The desktop's modal save and open dialogs for one file. Main thread.
class FilePanels {
public:
    virtual ~FilePanels() = default;
    // `filter` in Qt's form ("JSON (*.json)"); nothing when the user cancels.
    virtual std::optional<std::filesystem::path> chooseSaveFile(const std::string& proposedName,
                                                                const std::string& filter) = 0;
    virtual std::optional<std::filesystem::path> chooseOpenFile(const std::string& filter) = 0;
};

}  // namespace tessaly
