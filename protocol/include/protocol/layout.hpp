// Field layouts of the binary messages: where each field stands, its type,
// and the unit its value is shown in. One table holds each field; decoding
// (the monitor), encoding (the simulator) and the JSON lines all go through
// it.
//
// Word numbers are those of the receiver family's designer's guide (Navman
// MN002000A, section 3.5.1): the header's five words are counted, so the
// first data word is word 6. A 32-bit field is two words, the low word
// first. A field's value in its unit is its raw integer times `scale`; a
// field whose raw value is kept as it is has scale 1 and no unit. Latitude,
// longitude and angles are sent in radians and shown in degrees.
//
// Decoding never reads past the data given: a field that does not lie
// wholly inside them reads as absent, so a short or corrupt message cannot
// make the decoders read out of bounds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/message.hpp"

namespace jupiter::protocol {

inline constexpr std::uint16_t kFirstDataWord = 6;

enum class FieldType { u16, i16, u32, i32, text };

struct Field {
  std::string_view name;  // the JSON key: "latitude"
  std::uint16_t word;     // its first word; in a group, counted from the group's first word (0, 1, ...)
  FieldType type;
  double scale = 1;             // value = raw × scale
  std::string_view unit = "";   // "deg", "m", "m/s", "s", "dB-Hz"; "" for counts and bits
  int decimals = 0;             // decimals worth showing of the value
  std::uint16_t text_words = 0; // text: the words it takes, two characters each

  constexpr std::size_t words() const {
    return type == FieldType::text ? text_words : (type == FieldType::u32 || type == FieldType::i32) ? 2 : 1;
  }
};

// A field repeated `count` times, `stride` words apart from `first_word`:
// the twelve channels of 1002, the twelve satellite sets of 1003.
struct Group {
  std::string_view name;  // "channels"
  std::uint16_t first_word;
  std::uint16_t stride;
  std::uint16_t count;
  std::span<const Field> fields;  // their words counted from the start of one set
};

struct Layout {
  std::uint16_t id;
  std::uint16_t data_words;  // N as the receiver sends it
  std::span<const Field> fields;
  const Group* group = nullptr;
};

// The layout of `id`, nullptr for a message without one.
const Layout* find_layout(std::uint16_t id);
// Every layout, in ascending ID order.
std::span<const Layout* const> layouts();

// --- reading and writing one field in a message's data words ---------------
// `set` is the index of a group's set (0 for a field outside a group), `g`
// the group or nullptr.

// The index in the data words of the field's first word.
std::size_t data_index(const Field& f, const Group* g = nullptr, std::size_t set = 0);
// True when the field lies wholly inside `data`.
bool present(const Field& f, std::span<const std::uint16_t> data, const Group* g = nullptr, std::size_t set = 0);
// The raw integer (signed types sign-extended); nullopt when not present.
std::optional<std::int64_t> raw_value(const Field& f, std::span<const std::uint16_t> data, const Group* g = nullptr,
                                      std::size_t set = 0);
// raw × scale; nullopt when not present.
std::optional<double> value(const Field& f, std::span<const std::uint16_t> data, const Group* g = nullptr,
                            std::size_t set = 0);
// A text field: its characters in line order (the low byte of each word
// first), up to the first NUL.
std::optional<std::string> text_value(const Field& f, std::span<const std::uint16_t> data, const Group* g = nullptr,
                                      std::size_t set = 0);

// Writers: `data` must hold the field (the layout's data_words do).
void put_raw(const Field& f, std::span<std::uint16_t> data, std::int64_t raw, const Group* g = nullptr,
             std::size_t set = 0);
// The raw value nearest to `v` in the field's unit.
std::int64_t raw_of(const Field& f, double v);
void put_value(const Field& f, std::span<std::uint16_t> data, double v, const Group* g = nullptr, std::size_t set = 0);
// Characters in line order, NUL-padded (cut to the field).
void put_text(const Field& f, std::span<std::uint16_t> data, std::string_view text);

// --- the fields, message by message ----------------------------------------

// 1000, geodetic position status (guide Table 3-5). Word 10 holds validity
// bits, 0 when the solution is valid: bit 0 altitude used, 1 no DGPS, 2 not
// enough satellites, 3 EHPE over the limit, 4 EVPE over the limit.
namespace m1000 {
inline constexpr Field kSetTime{"set_time", 6, FieldType::u32, 0.01, "s", 2};
inline constexpr Field kSequence{"sequence", 8, FieldType::i16};
inline constexpr Field kMeasurementSequence{"measurement_sequence", 9, FieldType::i16};
inline constexpr Field kValidity{"validity", 10, FieldType::u16};
inline constexpr Field kSolutionType{"solution_type", 11, FieldType::u16};
inline constexpr Field kUsed{"used", 12, FieldType::u16};
inline constexpr Field kPolar{"polar", 13, FieldType::u16};
inline constexpr Field kGpsWeek{"gps_week", 14, FieldType::u16};
inline constexpr Field kGpsSeconds{"gps_seconds", 15, FieldType::u32, 1, "s"};
inline constexpr Field kGpsNanoseconds{"gps_nanoseconds", 17, FieldType::u32, 1, "ns"};
inline constexpr Field kDay{"day", 19, FieldType::u16};
inline constexpr Field kMonth{"month", 20, FieldType::u16};
inline constexpr Field kYear{"year", 21, FieldType::u16};
inline constexpr Field kHour{"hour", 22, FieldType::u16};
inline constexpr Field kMinute{"minute", 23, FieldType::u16};
inline constexpr Field kSecond{"second", 24, FieldType::u16};
inline constexpr Field kUtcNanoseconds{"utc_nanoseconds", 25, FieldType::u32, 1, "ns"};
// Radians × 10^-8, shown in degrees.
inline constexpr Field kLatitude{"latitude", 27, FieldType::i32, 1e-8 * 57.29577951308232, "deg", 7};
inline constexpr Field kLongitude{"longitude", 29, FieldType::i32, 1e-8 * 57.29577951308232, "deg", 7};
inline constexpr Field kHeight{"height", 31, FieldType::i32, 0.01, "m", 2};  // above the ellipsoid
inline constexpr Field kGeoidSeparation{"geoid_separation", 33, FieldType::i16, 0.01, "m", 2};
inline constexpr Field kSpeed{"speed", 34, FieldType::u32, 0.01, "m/s", 2};
// Milliradians, shown in degrees.
inline constexpr Field kCourse{"course", 36, FieldType::u16, 1e-3 * 57.29577951308232, "deg", 1};
inline constexpr Field kMagneticVariation{"magnetic_variation", 37, FieldType::i16, 1e-3 * 57.29577951308232, "deg", 1};
inline constexpr Field kClimb{"climb", 38, FieldType::i16, 0.01, "m/s", 2};
inline constexpr Field kMapDatum{"map_datum", 39, FieldType::u16};
inline constexpr Field kEhpe{"ehpe", 40, FieldType::u32, 0.01, "m", 2};
inline constexpr Field kEvpe{"evpe", 42, FieldType::u32, 0.01, "m", 2};
inline constexpr Field kEte{"ete", 44, FieldType::u32, 0.01, "m", 2};
inline constexpr Field kEhve{"ehve", 46, FieldType::u16, 0.01, "m/s", 2};
inline constexpr Field kClockBias{"clock_bias", 47, FieldType::i32, 0.01, "m", 2};
inline constexpr Field kClockBiasDeviation{"clock_bias_deviation", 49, FieldType::u32, 0.01, "m", 2};
inline constexpr Field kClockDrift{"clock_drift", 51, FieldType::i32, 0.01, "m/s", 2};
inline constexpr Field kClockDriftDeviation{"clock_drift_deviation", 53, FieldType::u32, 0.01, "m/s", 2};
inline constexpr std::uint16_t kDataWords = 49;
}  // namespace m1000

// 1002, channel summary (guide Table 3-6). Channel status bits: 0
// measurement used, 1 ephemeris available, 2 measurement valid, 3 DGPS
// corrections available.
namespace m1002 {
inline constexpr Field kSetTime{"set_time", 6, FieldType::u32, 0.01, "s", 2};
inline constexpr Field kSequence{"sequence", 8, FieldType::i16};
inline constexpr Field kMeasurementSequence{"measurement_sequence", 9, FieldType::i16};
inline constexpr Field kGpsWeek{"gps_week", 10, FieldType::u16};
inline constexpr Field kGpsSeconds{"gps_seconds", 11, FieldType::u32, 1, "s"};
inline constexpr Field kGpsNanoseconds{"gps_nanoseconds", 13, FieldType::u32, 1, "ns"};
// One channel: words 15 + 3k, 16 + 3k, 17 + 3k for k = 0..11.
inline constexpr Field kStatus{"status", 0, FieldType::u16};
inline constexpr Field kPrn{"prn", 1, FieldType::u16};
inline constexpr Field kCno{"cno", 2, FieldType::u16, 1, "dB-Hz"};
inline constexpr std::uint16_t kFirstChannelWord = 15;
inline constexpr std::uint16_t kChannels = 12;
inline constexpr std::uint16_t kDataWords = 45;
inline constexpr std::uint16_t kUsed = 0x0001;
inline constexpr std::uint16_t kEphemeris = 0x0002;
inline constexpr std::uint16_t kValid = 0x0004;
inline constexpr std::uint16_t kDgps = 0x0008;
}  // namespace m1002

// 1003, visible satellites (guide Table 3-7): the best possible DOPs from
// the visible list, the number of visible satellites, and up to twelve sets
// (only the first `visible` are valid).
namespace m1003 {
inline constexpr Field kSetTime{"set_time", 6, FieldType::u32, 0.01, "s", 2};
inline constexpr Field kSequence{"sequence", 8, FieldType::i16};
inline constexpr Field kGdop{"gdop", 9, FieldType::i16, 0.01, "", 2};
inline constexpr Field kPdop{"pdop", 10, FieldType::i16, 0.01, "", 2};
inline constexpr Field kHdop{"hdop", 11, FieldType::i16, 0.01, "", 2};
inline constexpr Field kVdop{"vdop", 12, FieldType::i16, 0.01, "", 2};
inline constexpr Field kTdop{"tdop", 13, FieldType::i16, 0.01, "", 2};
inline constexpr Field kVisible{"visible", 14, FieldType::u16};
// One set: words 15 + 3j, 16 + 3j, 17 + 3j; angles radians × 10^-4.
inline constexpr Field kPrn{"prn", 0, FieldType::u16};
inline constexpr Field kAzimuth{"azimuth", 1, FieldType::i16, 1e-4 * 57.29577951308232, "deg", 1};
inline constexpr Field kElevation{"elevation", 2, FieldType::i16, 1e-4 * 57.29577951308232, "deg", 1};
inline constexpr std::uint16_t kFirstSetWord = 15;
inline constexpr std::uint16_t kSets = 12;
inline constexpr std::uint16_t kDataWords = 45;
}  // namespace m1003

// 1011, receiver ID (guide Table 3-11): five NUL-padded ASCII fields of ten
// words, two characters a word. Sent once after start-up, when the receiver
// is ready for input.
namespace m1011 {
inline constexpr Field kSetTime{"set_time", 6, FieldType::u32, 0.01, "s", 2};
inline constexpr Field kSequence{"sequence", 8, FieldType::i16};
inline constexpr Field kChannels{"channels", 9, FieldType::text, 1, "", 0, 10};
inline constexpr Field kSoftwareVersion{"software_version", 19, FieldType::text, 1, "", 0, 10};
inline constexpr Field kSoftwareDate{"software_date", 29, FieldType::text, 1, "", 0, 10};
inline constexpr Field kOptions{"options", 39, FieldType::text, 1, "", 0, 10};
inline constexpr Field kReserved{"reserved", 49, FieldType::text, 1, "", 0, 10};
inline constexpr std::uint16_t kDataWords = 53;
}  // namespace m1011

// 1108, UTC time mark, sent about 400 ms before the time pulse (guide Table
// 3-14; words 9-13 reserved). Word 17 is the time mark validity as the
// capture of a real receiver shows it (1 there). The guide's table puts the
// GPS-UTC offset's fraction in 17-18 and the validity bits in 19; the
// capture's 19 is 0xFFFF, so 18-19 are kept as the receiver sends them.
namespace m1108 {
inline constexpr Field kSetTime{"set_time", 6, FieldType::u32, 0.01, "s", 2};
inline constexpr Field kSequence{"sequence", 8, FieldType::i16};
inline constexpr Field kUtcSeconds{"utc_seconds", 14, FieldType::u32, 1, "s"};
inline constexpr Field kGpsUtcOffset{"gps_utc_offset", 16, FieldType::i16, 1, "s"};
inline constexpr Field kValid{"valid", 17, FieldType::u16};
inline constexpr Field kWords18And19{"words_18_19", 18, FieldType::u32};
inline constexpr std::uint16_t kDataWords = 14;
}  // namespace m1108

// --- decoded messages --------------------------------------------------------
// Each decoder returns nullopt when the data are shorter than the layout.

struct Position {  // 1000
  double set_time = 0;  // s
  std::uint16_t validity = 0, solution_type = 0, used = 0, gps_week = 0;
  std::uint32_t gps_seconds = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t utc_nanoseconds = 0;
  double latitude = 0, longitude = 0;  // degrees, north and east positive
  double height = 0, geoid_separation = 0;  // m
  double speed = 0, course = 0, climb = 0;  // m/s, degrees, m/s
  double ehpe = 0, evpe = 0;                // m
  bool valid() const { return validity == 0; }
};
std::optional<Position> decode_position(std::span<const std::uint16_t> data);

struct Channel {
  std::uint16_t status = 0, prn = 0, cno = 0;
  bool used() const { return (status & m1002::kUsed) != 0; }
  bool ephemeris() const { return (status & m1002::kEphemeris) != 0; }
  bool valid() const { return (status & m1002::kValid) != 0; }
};
struct ChannelSummary {  // 1002
  double set_time = 0;
  std::uint16_t gps_week = 0;
  std::uint32_t gps_seconds = 0;
  std::array<Channel, m1002::kChannels> channels{};
};
std::optional<ChannelSummary> decode_channels(std::span<const std::uint16_t> data);

struct VisibleSatellite {
  std::uint16_t prn = 0;
  double azimuth = 0, elevation = 0;  // degrees
};
struct VisibleSatellites {  // 1003
  double set_time = 0;
  std::uint16_t sequence = 0;
  double gdop = 0, pdop = 0, hdop = 0, vdop = 0, tdop = 0;
  std::uint16_t visible = 0;  // the sets that count, 0..12
  std::array<VisibleSatellite, m1003::kSets> sets{};
};
std::optional<VisibleSatellites> decode_visible(std::span<const std::uint16_t> data);
std::vector<std::uint16_t> encode_visible(const VisibleSatellites& v, std::uint32_t set_time_ticks);

struct ReceiverId {  // 1011
  std::string channels, software_version, software_date, options;
};
std::optional<ReceiverId> decode_receiver_id(std::span<const std::uint16_t> data);
std::vector<std::uint16_t> encode_receiver_id(const ReceiverId& r, std::uint32_t set_time_ticks, std::uint16_t sequence);

struct TimeMark {  // 1108
  double set_time = 0;
  std::uint32_t utc_seconds = 0;  // UTC seconds of the week
  std::int16_t gps_utc_offset = 0;
  bool valid = false;
};
std::optional<TimeMark> decode_time_mark(std::span<const std::uint16_t> data);

// --- the flags word and acknowledgements -----------------------------------
// Bits 15 D, 14 C, 13 L, 11 Q, 10 R, 9 A, 8 N; bits 5-0 an identifier that
// the receiver echoes. A request for an acknowledgement sets R with A, N or
// both; the answer is a header-only message of the same ID whose flags carry
// A (accepted) or N (rejected) and the request's identifier. With R and N
// only, silence means accepted.
inline constexpr std::uint16_t kFlagDisconnect = 0x8000;
inline constexpr std::uint16_t kFlagConnect = 0x4000;
inline constexpr std::uint16_t kFlagLog = 0x2000;
inline constexpr std::uint16_t kFlagQuery = 0x0800;
inline constexpr std::uint16_t kFlagRequest = 0x0400;
inline constexpr std::uint16_t kFlagAck = 0x0200;
inline constexpr std::uint16_t kFlagNak = 0x0100;
inline constexpr std::uint16_t kIdentifierMask = 0x003F;

// True when `flags` ask for an answer: R with A, N or both.
constexpr bool asks_acknowledgement(std::uint16_t flags) {
  return (flags & kFlagRequest) != 0 && (flags & (kFlagAck | kFlagNak)) != 0;
}
// True when an accepted request gets no answer: R with N and not A.
constexpr bool silent_when_accepted(std::uint16_t flags) {
  return (flags & kFlagRequest) != 0 && (flags & kFlagNak) != 0 && (flags & kFlagAck) == 0;
}

struct Acknowledgement {
  std::uint16_t id = 0;
  bool accepted = false;       // A; false: N
  unsigned identifier = 0;     // bits 5-0 of the request
};
// The answer to a request of `id` with `identifier`: header only.
Message acknowledgement_message(std::uint16_t id, bool accepted, unsigned identifier);
// The acknowledgement a header holds: no data words, not a request, and
// exactly one of A and N; nullopt otherwise.
std::optional<Acknowledgement> acknowledgement(std::uint16_t id, std::uint16_t count, std::uint16_t flags);

}  // namespace jupiter::protocol
