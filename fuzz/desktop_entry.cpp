// A desktop entry (or an icon theme's index, which shares the format) read as application
// discovery, the icon theme and the launch-at-login entry read them, with every value they look up.

#include "FuzzSupport.h"

#include "platform/desktop/workspace/DesktopEntry.h"

#include <string>

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    const std::string text(fuzz::text(data, size));
    if (auto entry = DesktopEntry::parse(text)) {
        entry->value("X-Tessaly-BundleIdentifier");
        entry->name();
        for (const char* locale : {"de_DE", "zh_CN.UTF-8", "sr_RS@latin", "C", ""}) entry->localizedValue("Name", locale);
        entry->type();
        entry->icon();
        entry->isHidden();
        entry->isNoDisplay();
        if (auto program = entry->program()) fuzz::expect(!program->empty(), "a program is never empty");
        entry->arguments();
    }
    if (auto index = DesktopEntry::parse(text, "Icon Theme")) {
        index->value("Inherits");
    }
    return 0;
}
