// Who holds a serial port: the link takes the port with an advisory lock
// (flock), as other serial tools do, so a port in use names its holder in
// /proc/locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jupiter {

struct PortLockHolder {
  int pid = 0;
  std::string command;  // the holder's name (/proc/PID/comm), "" if unknown
};

// The process holding a lock on the device at `path` (the file the path
// leads to, symbolic links followed), or nullopt when /proc/locks names
// none or cannot be read.
std::optional<PortLockHolder> port_lock_holder(const std::string& path);

// The same, read from `locks` (the text of /proc/locks) for a file on the
// device `dev` with inode `inode`; the holder's command is left empty.
std::optional<PortLockHolder> lock_holder_in(std::string_view locks, unsigned long long dev_major,
                                             unsigned long long dev_minor, unsigned long long inode);

}  // namespace jupiter
