#include "protocol/catalogue.hpp"

#include <algorithm>
#include <array>

namespace jupiter::protocol {
namespace {

constexpr auto kOut = Direction::output;
constexpr auto kIn = Direction::input;

// Table 3-4 of the designer's guide; "(*)" there marks the power-up defaults.
constexpr std::array kCatalogue{
    CatalogueEntry{1000, kOut, "geodetic position status", true},
    CatalogueEntry{1002, kOut, "channel summary", true},
    CatalogueEntry{1003, kOut, "visible satellites", true},
    CatalogueEntry{1005, kOut, "DGPS status", false},
    CatalogueEntry{1007, kOut, "channel measurement", false},
    CatalogueEntry{1009, kOut, "ECEF position", false},
    CatalogueEntry{1011, kOut, "receiver ID", false},
    CatalogueEntry{1012, kOut, "user settings", false},
    CatalogueEntry{1100, kOut, "built-in test results", false},
    CatalogueEntry{1108, kOut, "UTC time mark", true},
    CatalogueEntry{1110, kOut, "frequency standard parameters in use", false},
    CatalogueEntry{1117, kOut, "power management duty cycle in use", false},
    CatalogueEntry{1130, kOut, "serial port settings in use", false},
    CatalogueEntry{1135, kOut, "EEPROM update", false},
    CatalogueEntry{1136, kOut, "EEPROM status", false},
    CatalogueEntry{1160, kOut, "frequency standard table output", false},
    CatalogueEntry{1180, kOut, "flash boot status", false},
    CatalogueEntry{1190, kOut, "error and status", false},
    CatalogueEntry{1200, kIn, "position, velocity and time initialisation", false},
    CatalogueEntry{1210, kIn, "user-defined datum", false},
    CatalogueEntry{1211, kIn, "map datum select", false},
    CatalogueEntry{1212, kIn, "satellite elevation mask", false},
    CatalogueEntry{1213, kIn, "satellite candidate select", false},
    CatalogueEntry{1214, kIn, "DGPS control", false},
    CatalogueEntry{1216, kIn, "cold start control", false},
    CatalogueEntry{1217, kIn, "solution validity criteria", false},
    CatalogueEntry{1219, kIn, "user-entered altitude", false},
    CatalogueEntry{1220, kIn, "application platform control", false},
    CatalogueEntry{1221, kIn, "navigation configuration", false},
    CatalogueEntry{1300, kIn, "built-in test command", false},
    CatalogueEntry{1303, kIn, "restart command", false},
    CatalogueEntry{1310, kIn, "frequency standard input parameters", false},
    CatalogueEntry{1317, kIn, "power management control", false},
    CatalogueEntry{1330, kIn, "serial port settings", false},
    CatalogueEntry{1331, kIn, "message protocol control", false},
    CatalogueEntry{1350, kIn, "factory calibration input", false},
    CatalogueEntry{1351, kIn, "raw DGPS RTCM SC-104 data", false},
    CatalogueEntry{1360, kIn, "frequency standard table input", false},
    CatalogueEntry{1380, kIn, "flash re-program request", false},
};

}  // namespace

std::span<const CatalogueEntry> catalogue() { return kCatalogue; }

const CatalogueEntry* find_message(std::uint16_t id) {
  const auto* it = std::find_if(kCatalogue.begin(), kCatalogue.end(), [id](const CatalogueEntry& e) { return e.id == id; });
  return it == kCatalogue.end() ? nullptr : &*it;
}

std::string_view message_name(std::uint16_t id) {
  const CatalogueEntry* e = find_message(id);
  return e == nullptr ? std::string_view{} : e->name;
}

}  // namespace jupiter::protocol
