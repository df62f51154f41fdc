/*
 * Answers what the terminal named by TERM can do, mostly from the bytes of its compiled terminfo
 * entry. find_entry does the file search; check_terminal and erases_in_pen pass what it returns to
 * the two entry_ functions, which work out offsets from the entry's header and check them against
 * its size before reading. A damaged entry therefore counts as one without the capability.
 * has_title goes by the name alone, and refusal_text turns a check into the message for the user.
 * Nothing is cached, so a second question searches the directories again.
 */
#include "tty/terminfo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace jupiter::tty {
namespace {

// Index of cursor_address among the string capabilities, and of
// back_color_erase among the booleans (term.h order).
constexpr std::size_t kCursorAddress = 10;
constexpr std::size_t kBackColorErase = 28;
// Tested before a read, not after it, so the result can pass this by up to 4095 bytes; a longer
// file is cut short, not refused.
constexpr std::size_t kMaxEntry = 64 * 1024;

// Sign-extends, so the bytes fe ff give -2. The caller makes sure that `at` + 1 is inside `b`.
int le16(std::string_view b, std::size_t at) {
  const auto v = static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
  return static_cast<std::int16_t>(v);
}

std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string s;
  char buf[4096];
  ssize_t n = 0;
  while (s.size() < kMaxEntry && (n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // A directory can be opened for reading but the read then fails, so it ends here as none; an
  // empty file gives an empty string instead.
  if (n < 0) return std::nullopt;
  return s;
}

}  // namespace

// The header's counts lead to the wanted string offset. With 15 name bytes, 38 booleans and 15
// two-byte numbers: 12 + 15 + 38 = 65, made even 66, plus 30 is 96, plus ten two-byte offsets is
// 116, so the entry needs 118 bytes.
bool entry_addresses_cursor(std::string_view b) {
  if (b.size() < 12) return false;
  const int magic = le16(b, 0) & 0xffff;
  const std::size_t number_size = magic == 0432 ? 2 : magic == 01036 ? 4 : 0;
  if (number_size == 0) return false;
  const int names = le16(b, 2);
  const int bools = le16(b, 4);
  const int numbers = le16(b, 6);
  const int strings = le16(b, 8);
  // A negative count would become a huge offset in the casts below.
  if (names < 0 || bools < 0 || numbers < 0 || strings < 0) return false;
  if (static_cast<std::size_t>(strings) <= kCursorAddress) return false;
  std::size_t at = 12 + static_cast<std::size_t>(names) + static_cast<std::size_t>(bools);
  if (at % 2 != 0) ++at;  // the numbers start on an even byte
  at += static_cast<std::size_t>(numbers) * number_size;
  at += kCursorAddress * 2;
  if (at + 2 > b.size()) return false;
  return le16(b, at) >= 0;  // -1: absent, -2: cancelled
}

// The booleans follow the names directly, so neither padding nor number size matters: with 15 name
// bytes the flag is byte 12 + 15 + 28 = 55. An entry that stores 28 booleans or fewer does not
// reach it.
bool entry_erases_in_pen(std::string_view b) {
  if (b.size() < 12) return false;
  const int magic = le16(b, 0) & 0xffff;
  if (magic != 0432 && magic != 01036) return false;
  const int names = le16(b, 2);
  const int bools = le16(b, 4);
  if (names < 0 || bools < 0 || static_cast<std::size_t>(bools) <= kBackColorErase) return false;
  const std::size_t at = 12 + static_cast<std::size_t>(names) + kBackColorErase;
  return at < b.size() && b[at] == 1;
}

bool erases_in_pen(const char* term, const std::function<const char*(const char*)>& getenv) {
  if (term == nullptr || *term == '\0') return false;
  // An entry without the flag, or no entry, does not settle it: the environment is asked next.
  if (const auto entry = find_entry(term, getenv); entry && entry_erases_in_pen(*entry)) return true;
  const std::string_view name = term;
  const char* tmux = getenv("TMUX");
  const char* sty = getenv("STY");
  return tmux != nullptr && *tmux != '\0' && (sty == nullptr || *sty == '\0') &&
         (name.starts_with("screen") || name.starts_with("tmux"));
}

TermCheck check_terminal(const char* term, const std::function<const char*(const char*)>& getenv) {
  if (term == nullptr || *term == '\0') return TermCheck::unset;
  const std::string name = term;
  if (name.find('/') != std::string::npos || name == "." || name == ".." || name.size() > 255) {
    return TermCheck::unknown;
  }
  if (const auto entry = find_entry(term, getenv)) {
    return entry_addresses_cursor(*entry) ? TermCheck::ok : TermCheck::no_cursor;
  }
  return TermCheck::unknown;
}

// The first file that can be read wins, even if its content is unusable. TERMINFO_DIRS=/a::/b
// gives /a, the system's three, /b, and then the system's three again.
std::optional<std::string> find_entry(const char* term, const std::function<const char*(const char*)>& getenv) {
  if (term == nullptr || *term == '\0') return std::nullopt;
  const std::string name = term;
  if (name.find('/') != std::string::npos || name == "." || name == ".." || name.size() > 255) {
    return std::nullopt;
  }
  std::vector<std::string> dirs;
  const auto add = [&](const char* d) {
    if (d != nullptr && *d != '\0') dirs.emplace_back(d);
  };
  const char* const system[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  add(getenv("TERMINFO"));
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') dirs.push_back(std::string(home) + "/.terminfo");
  if (const char* list = getenv("TERMINFO_DIRS"); list != nullptr) {
    std::string_view rest = list;
    for (;;) {
      const std::size_t colon = rest.find(':');
      const std::string_view d = rest.substr(0, colon);
      if (d.empty()) {
        for (const char* s : system) dirs.emplace_back(s);
      } else {
        dirs.emplace_back(d);
      }
      // Must come before the step past the colon: npos + 1 is 0, which would remove nothing and
      // loop for ever.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* s : system) dirs.emplace_back(s);

  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  const std::string subdirs[] = {std::string(1, name[0]), hex};
  for (const std::string& d : dirs) {
    for (const std::string& sub : subdirs) {
      if (auto entry = read_small_file(d + "/" + sub + "/" + name)) return entry;
    }
  }
  return std::nullopt;
}

bool has_title(const char* term) {
  if (term == nullptr) return false;
  const std::string_view name = term;
  static constexpr std::string_view kFamilies[] = {"xterm", "rxvt",  "tmux",    "screen", "alacritty",
                                                   "kitty", "foot",  "wezterm", "st-",    "vte",
                                                   "gnome", "konsole", "putty", "iterm", "contour"};
  for (const std::string_view f : kFamilies) {
    if (name.starts_with(f)) return true;
  }
  // Compared whole, so that an unrelated name beginning with these two letters does not pass.
  return name == "st";
}

std::string refusal_text(TermCheck check, const char* term) {
  std::string t;
  for (const char* c = term; c != nullptr && *c != '\0' && t.size() < 64; ++c) {
    t.push_back(*c > 0x20 && *c < 0x7f ? *c : '?');  // the name as given, nothing that could drive the terminal
  }
  const std::string lead = "the screen must be a terminal that can place the cursor; ";
  switch (check) {
    case TermCheck::ok:
      return {};
    case TermCheck::unset:
      return lead + "TERM is not set";
    case TermCheck::unknown:
      return lead + "TERM=" + t + " is not known to terminfo";
    case TermCheck::no_cursor:
      return lead + "TERM=" + t + " cannot";
  }
  return {};
}

}  // namespace jupiter::tty
