// setnmea: the real runtime (the process's terminal, the monotonic clock and
// the device) around the program, and its script mode (--once).
#include "program/program_main.hpp"
#include "setnmea/setnmea.hpp"

int main(int argc, char** argv) {
  return jupiter::program_main(argc, argv, jupiter::kSetnmeaInfo, jupiter::setnmea, jupiter::setnmea_once);
}
