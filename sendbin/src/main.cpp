// sendbin: the real runtime (the process's terminal, the monotonic clock and
// the device) around the program, and its script mode (--send, --file).
#include "program/program_main.hpp"
#include "sendbin/sendbin.hpp"

int main(int argc, char** argv) {
  return jupiter::program_main(argc, argv, jupiter::kSendbinInfo, jupiter::sendbin, jupiter::sendbin_script);
}
