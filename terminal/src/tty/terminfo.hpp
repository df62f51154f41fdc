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

// The compiled entry of `term`, found as check_terminal finds it; none if
// there is none.
std::optional<std::string> find_entry(const char* term, const std::function<const char*(const char*)>& getenv);

// True if the compiled entry `bytes` has the cursor_address capability.
bool entry_addresses_cursor(std::string_view bytes);
// True if it has back_color_erase (bce): what the terminal erases (the rows
// a line feed scrolls in) takes the pen's background.
bool entry_erases_in_pen(std::string_view bytes);

// Whether the terminal erases in the pen's background: its entry says bce,
// or it is tmux (TMUX set, TERM one of tmux's own screen or tmux entries,
// and no GNU screen in between: STY unset), which erases so although those
// entries do not say it (they stand for GNU screen too, which by default
// does not).
bool erases_in_pen(const char* term, const std::function<const char*(const char*)>& getenv);

// True when the terminal named `term` has a title that the xterm control
// OSC 2 sets and the title stack (XTWINOPS 22, 23) saves: xterm and the
// terminals that take its controls (rxvt, VTE and Konsole as xterm*,
// alacritty, kitty, foot, wezterm, st), tmux and screen. The Linux console
// and the VT terminals have none.
bool has_title(const char* term);

// The refusal for a check that is not ok, naming `term`.
std::string refusal_text(TermCheck check, const char* term);

}  // namespace jupiter::tty
