#pragma once

#include "foundation/settings/SettingsKey.h"

// The settings keys of the media core.
namespace tessaly::keys {

// The global hot keys: UTF-8 JSON bytes, one member per action that has a shortcut.
inline const SettingsKey<Bytes> globalHotKeyDefinitions{"globalHotKeyDefinitions"};

SettingsKeyTable mediaCoreTable();

}  // namespace tessaly::keys
