// What a program waiting for its device to come back (--reconnect) says on
// its status: "waiting for /dev/ttyUSB0 to come back". A long name (one
// under /dev/serial/by-id/) is left to the device part of the status, which
// names it anyway and is shortened to fit, so that the state and the keys
// stay in sight: "waiting for the device to come back".
#pragma once

#include <string>
#include <string_view>

namespace jupiter {

// Names longer than this are not repeated in the state: /dev/ttyUSB0,
// /dev/ttyACM0 and /dev/pts/N are.
inline constexpr std::size_t kDeviceNamedInState = 16;

inline std::string waiting_for_device(std::string_view device) {
  const std::string name = device.size() <= kDeviceNamedInState ? std::string(device) : "the device";
  return "waiting for " + name + " to come back";
}

}  // namespace jupiter
