#pragma once

#include "foundation/settings/SettingsKey.h"

// The settings keys of the media core.
namespace tessaly::keys {

// The global hot keys: UTF-8 JSON bytes, one member per action that has a shortcut.
inline const SettingsKey<Bytes> globalHotKeyDefinitions{"globalHotKeyDefinitions"};
// A stored value of the key above that was no JSON object, kept aside before the first save
// replaces it.
inline const SettingsKey<Bytes> globalHotKeyDefinitionsUnreadable{"globalHotKeyDefinitions.unreadable"};

SettingsKeyTable mediaCoreTable();

}  // namespace tessaly::keys
