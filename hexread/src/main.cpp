// hexread: the real runtime (the process's terminal, the monotonic clock and
// the device) around the program.
#include "hexread/hexread.hpp"
#include "program/program_main.hpp"

int main(int argc, char** argv) { return jupiter::program_main(argc, argv, jupiter::kHexreadInfo, jupiter::hexread); }
