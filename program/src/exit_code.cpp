#include "program/exit_code.hpp"

#include <cstdio>
#include <new>

namespace jupiter {

int exit_code(const ProgramEnd& end) {
  switch (end.kind) {
    case ProgramEnd::Kind::error: return end.number;
    case ProgramEnd::Kind::output_failed: return kExitSaveFailed;
    case ProgramEnd::Kind::script: return end.number;
    case ProgramEnd::Kind::normal:
    case ProgramEnd::Kind::break_request: break;
  }
  return kExitNormal;
}

bool startup_check() {
  // The largest working memory a program needs: the 256-byte receive ring,
  // the screen, a few texts of up to 32750 bytes and the 255-character line
  // entry. Obtain it once to be sure the process can run at all.
  constexpr std::size_t kWorkingMemory = 4 * 32768 + 64 * 1024;
  void* block = ::operator new(kWorkingMemory, std::nothrow);
  if (block == nullptr) {
    std::fputs("Program too big", stdout);
    std::fflush(stdout);
    return false;
  }
  ::operator delete(block);
  return true;
}

}  // namespace jupiter
