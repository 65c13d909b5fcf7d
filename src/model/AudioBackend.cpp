/*
 * Maps the audio backend kind to its raw text and back; any text other than "processTap" gives
 * nothing.
 */
#include "model/AudioBackend.h"

namespace tessaly::AudioBackendKinds {

std::string_view rawValue(AudioBackendKind kind) {
    switch (kind) {
    case AudioBackendKind::processTap: return "processTap";
    }
    return "processTap";
}

std::optional<AudioBackendKind> fromRawValue(std::string_view raw) {
    if (raw == rawValue(AudioBackendKind::processTap)) return AudioBackendKind::processTap;
    return std::nullopt;
}

}  // namespace tessaly::AudioBackendKinds
