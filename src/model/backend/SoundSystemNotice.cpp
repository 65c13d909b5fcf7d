/*
 * Chooses the texts by the kind of sound system first, then, for the simulated one, by whether it
 * was requested or PipeWire was not found.
 */
#include "model/backend/SoundSystemNotice.h"

#include "foundation/l10n/L10n.h"

namespace tessaly {

SoundSystemNotice soundSystemNotice(const AudioSystemChoice& choice, const std::string& serverVersion) {
    if (choice.kind == AudioSystemKind::pipewire) {
        // An empty version adds no trailing space, and the unset title and detail stay empty.
        return {.name = serverVersion.empty() ? std::string("PipeWire") : "PipeWire " + serverVersion};
    }
    if (choice.requested) {
        return {.simulated = true,
                .name = L10n::text("模拟（按 TESSALY_AUDIO 的要求）"),
                .title = L10n::text("声音为模拟，并非真实设备"),
                .detail = L10n::text("这里的设备和应用都是模拟的。要控制真实的声音，需要 PipeWire。")};
    }
    return {.simulated = true,
            .name = L10n::text("模拟（未找到 PipeWire）"),
            .title = L10n::text("未找到 PipeWire，声音为模拟"),
            .detail = L10n::text("这里的设备和应用都是模拟的，并非这台电脑上的。要控制真实的声音，请启动 PipeWire 后重新打开本应用。")};
}

}  // namespace tessaly
