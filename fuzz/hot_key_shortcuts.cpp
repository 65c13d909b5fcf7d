// The stored global hot keys as the hot-key manager loads them: any defect gives no shortcuts,
// and what loads is valid, free of duplicates, and saves and loads back the same.

#include "FuzzSupport.h"

#include "media/core/GlobalHotKeyPolicy.h"

#include <set>
#include <utility>

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    const HotKeyShortcuts shortcuts = GlobalHotKeyPolicy::decodeShortcuts(Bytes(data, data + size));
    std::set<std::pair<std::uint32_t, std::uint32_t>> combinations;
    for (const auto& [action, definition] : shortcuts) {
        HotKeyShortcuts others = shortcuts;
        others.erase(action);
        fuzz::expect(GlobalHotKeyPolicy::validate(definition, action, others).kind == HotKeyValidationResult::Kind::valid,
                     "a loaded shortcut is valid", definition.keyDisplay);
        fuzz::expect(combinations.emplace(definition.keyCode, definition.modifiers.rawValue).second,
                     "no two loaded shortcuts share a combination");
    }
    fuzz::expect(GlobalHotKeyPolicy::decodeShortcuts(GlobalHotKeyPolicy::encodeShortcuts(shortcuts)) == shortcuts,
                 "saved shortcuts load back the same");
    return 0;
}
