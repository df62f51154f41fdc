// sendbin: the real runtime (the process's terminal, the monotonic clock and
// the device named by COM1) around the program.
#include "sendbin/sendbin.hpp"

int main(int argc, char** argv) { return jupiter::program_main(argc, argv, jupiter::sendbin); }
