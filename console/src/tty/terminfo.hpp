// Whether the terminal named by TERM can place the cursor, from its compiled
// terminfo entry, found where the terminfo library would look: $TERMINFO,
// ~/.terminfo, each directory of $TERMINFO_DIRS (an empty one standing for
// the system's), then /etc/terminfo, /lib/terminfo and /usr/share/terminfo;
// in each both under the first letter of the name (x/xterm) and under its
// hexadecimal code (78/xterm). No library is linked for this.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace jupiter::tty {

enum class TermCheck {
  ok,          // found, with cursor addressing (cup)
  unset,       // TERM not set or empty
  unknown,     // no entry found (or a name that cannot be one)
  no_cursor,   // found, but it cannot address the cursor (dumb)
};

// Looks `term` up; `getenv` gives TERMINFO, HOME and TERMINFO_DIRS.
TermCheck check_terminal(const char* term, const std::function<const char*(const char*)>& getenv);

// True if the compiled entry `bytes` has the cursor_address capability.
bool entry_addresses_cursor(std::string_view bytes);

// The refusal for a check that is not ok, naming `term`.
std::string refusal_text(TermCheck check, const char* term);

}  // namespace jupiter::tty
