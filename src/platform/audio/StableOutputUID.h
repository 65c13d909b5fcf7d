#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// The UID an output keeps across the sound server's profile changes, from the server's name of
// its node. Device memory, hidden devices, routes and the output history are all keyed by UID, so
// it must not change when a headset moves from its music profile to its call profile, or a card
// from stereo to surround:
// - a Bluetooth node ("bluez_output.AA_BB_CC_DD_EE_FF.1", "bluez_output.AA_BB_CC_DD_EE_FF.a2dp-sink",
//   "bluez_sink.AA_BB_CC_DD_EE_FF.headset-head-unit") becomes "AA-BB-CC-DD-EE-FF:output", its
//   address first as the Bluetooth policy expects (upper-case hexadecimal);
// - an ALSA node ("alsa_output.<card>.<profile>") keeps its card and the family of its profile:
//   "analog-stereo" and "analog-surround-51" are both "analog", "hdmi-stereo-extra1" and
//   "hdmi-surround-extra1" both "hdmi-extra1", "iec958-stereo" is "iec958"; a profile of no known
//   family stays as it is;
// - any other name is its own UID.
// Names come from the sound server: any text is taken, none is refused.
std::string stableOutputUID(std::string_view nodeName);

}  // namespace tessaly
