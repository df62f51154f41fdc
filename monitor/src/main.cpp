// jupiter-mon: the real runtime around the program; --json runs as a script
// mode with no terminal, and --json --read FILE needs no device either.
#include <string>
#include <vector>

#include "monitor/monitor.hpp"
#include "program/program_main.hpp"

int main(int argc, char** argv) {
  using namespace jupiter;
  const Arguments args = parse_arguments(kMonitorInfo, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (args.action == Arguments::Action::run && !args.read_path.empty()) return jupiter_mon_read(args.read_path);
  return program_main(argc, argv, kMonitorInfo, jupiter_mon, jupiter_mon_json);
}
