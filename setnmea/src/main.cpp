#include "setnmea/setnmea.hpp"

int main(int argc, char** argv) { return jupiter::program_main(argc, argv, jupiter::setnmea); }
