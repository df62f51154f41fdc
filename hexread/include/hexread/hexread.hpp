// hexread: shows every byte that arrives from the receiver as hexadecimal
// digits in colour 9, until Esc.
#pragma once

#include "link/program.hpp"

namespace jupiter {

// The whole program over `runtime`; ends by throwing ProgramEnd.
void hexread(Runtime& runtime);

}  // namespace jupiter
