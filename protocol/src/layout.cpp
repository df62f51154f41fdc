/*
 * Describes five message layouts as tables of fields, and reads and writes message data through
 * them. A plain field's word number counts from the start of the message, while the data spans
 * begin at kFirstDataWord; data_index makes that conversion for both the readers and the writers.
 * The decoders check the data size once and then read through Reader, relying on the compile-time
 * check that the fields of each layout fit. The encoders fill zeroed data field by field.
 * Acknowledgements carry no data and are told apart by header flags alone.
 */
#include "protocol/layout.hpp"

#include <cmath>

#include "codec/little_endian.hpp"

namespace jupiter::protocol {
namespace {

// decode_position copies a part of these fields; the others, such as kPolar and kMapDatum, are
// still reachable by anyone who walks the layout.
constexpr std::array k1000Fields{
    m1000::kSetTime, m1000::kSequence, m1000::kMeasurementSequence, m1000::kValidity, m1000::kSolutionType,
    m1000::kUsed, m1000::kPolar, m1000::kGpsWeek, m1000::kGpsSeconds, m1000::kGpsNanoseconds, m1000::kDay,
    m1000::kMonth, m1000::kYear, m1000::kHour, m1000::kMinute, m1000::kSecond, m1000::kUtcNanoseconds,
    m1000::kLatitude, m1000::kLongitude, m1000::kHeight, m1000::kGeoidSeparation, m1000::kSpeed, m1000::kCourse,
    m1000::kMagneticVariation, m1000::kClimb, m1000::kMapDatum, m1000::kEhpe, m1000::kEvpe, m1000::kEte,
    m1000::kEhve, m1000::kClockBias, m1000::kClockBiasDeviation, m1000::kClockDrift, m1000::kClockDriftDeviation};

constexpr std::array k1002Fields{m1002::kSetTime, m1002::kSequence, m1002::kMeasurementSequence, m1002::kGpsWeek,
                                 m1002::kGpsSeconds, m1002::kGpsNanoseconds};
constexpr std::array k1002Channel{m1002::kStatus, m1002::kPrn, m1002::kCno};
// The words of a group's fields count from the start of their own set, so they stay below the
// stride of 3, unlike the plain fields, which count from the start of the message.
constexpr Group k1002Group{"channels", m1002::kFirstChannelWord, 3, m1002::kChannels, k1002Channel};

constexpr std::array k1003Fields{m1003::kSetTime, m1003::kSequence, m1003::kGdop, m1003::kPdop,
                                 m1003::kHdop,    m1003::kVdop,     m1003::kTdop, m1003::kVisible};
constexpr std::array k1003Set{m1003::kPrn, m1003::kAzimuth, m1003::kElevation};
constexpr Group k1003Group{"satellites", m1003::kFirstSetWord, 3, m1003::kSets, k1003Set};

constexpr std::array k1011Fields{m1011::kSetTime,      m1011::kSequence, m1011::kChannels, m1011::kSoftwareVersion,
                                 m1011::kSoftwareDate, m1011::kOptions,  m1011::kReserved};

constexpr std::array k1108Fields{m1108::kSetTime,      m1108::kSequence, m1108::kUtcSeconds,
                                 m1108::kGpsUtcOffset, m1108::kValid,    m1108::kWords18And19};

constexpr Layout k1000{1000, m1000::kDataWords, k1000Fields};
// The layout keeps a pointer to its group, which holds because both are constants with static
// storage.
constexpr Layout k1002{1002, m1002::kDataWords, k1002Fields, &k1002Group};
constexpr Layout k1003{1003, m1003::kDataWords, k1003Fields, &k1003Group};
constexpr Layout k1011{1011, m1011::kDataWords, k1011Fields};
constexpr Layout k1108{1108, m1108::kDataWords, k1108Fields};
// find_layout and layouts see what is listed here and nothing else. The static_assert below names
// the layouts one by one, so a new layout has to be added in both places.
constexpr std::array<const Layout*, 5> kLayouts{&k1000, &k1002, &k1003, &k1011, &k1108};

// Every field lies inside its message's data.
constexpr bool fits(const Layout& l) {
  for (const Field& f : l.fields) {
    // The lower bound is tested first, as the subtraction makes sense only for words from
    // kFirstDataWord on.
    if (f.word < kFirstDataWord || f.word - kFirstDataWord + f.words() > l.data_words) return false;
  }
  if (l.group != nullptr) {
    for (const Field& f : l.group->fields) {
      // Checking the last set is enough, since the earlier ones lie lower in the data. With a
      // stride of 3 and, say, 12 sets, the last set begins 33 words after the first.
      const std::size_t last = l.group->first_word + std::size_t{l.group->stride} * (l.group->count - 1U) + f.word;
      // A field must also stay inside its own set, or it would overlap the first field of the next
      // one.
      if (f.word + f.words() > l.group->stride || last - kFirstDataWord + f.words() > l.data_words) return false;
    }
  }
  return true;
}
// Because of this check the decoders need no test per field: data of at least data_words words
// hold every field of the layout.
static_assert(fits(k1000) && fits(k1002) && fits(k1003) && fits(k1011) && fits(k1108));

// Reads without a bounds check; raw_value calls present before it gets here.
std::uint16_t at(std::span<const std::uint16_t> data, std::size_t i) { return data[i]; }

}  // namespace

// A linear search that returns null for an unknown id. The result points to a static constant, so
// it stays valid and must not be freed.
const Layout* find_layout(std::uint16_t id) {
  for (const Layout* l : kLayouts) {
    if (l->id == id) return l;
  }
  return nullptr;
}

std::span<const Layout* const> layouts() { return kLayouts; }

// Index in the data of the field's first word. Without a group, set is ignored. With one, set 2 of
// a stride 3 group begins 6 words after the group's first word, and f.word is added to that.
// Neither set nor the result is checked against a limit here.
std::size_t data_index(const Field& f, const Group* g, std::size_t set) {
  if (g == nullptr) return std::size_t{f.word} - kFirstDataWord;
  return std::size_t{g->first_word} - kFirstDataWord + set * g->stride + f.word;
}

// Tells whether all words of the field lie in the data, so that shorter data can still be read
// field by field.
bool present(const Field& f, std::span<const std::uint16_t> data, const Group* g, std::size_t set) {
  // Without this test the unsigned subtraction in data_index would wrap. A one-word field just
  // before kFirstDataWord would get the largest index, and adding 1 would bring it round to 0,
  // which passes the size test.
  if (g == nullptr && f.word < kFirstDataWord) return false;
  return data_index(f, g, set) + f.words() <= data.size();
}

// The stored integer before scaling, or nothing for a text field or one that lies beyond the data.
// The 64-bit result holds both the full unsigned and the full signed 32-bit range.
std::optional<std::int64_t> raw_value(const Field& f, std::span<const std::uint16_t> data, const Group* g,
                                      std::size_t set) {
  if (f.type == FieldType::text || !present(f, data, g, set)) return std::nullopt;
  const std::size_t i = data_index(f, g, set);
  switch (f.type) {
    case FieldType::u16: return at(data, i);
    // The cast brings back the sign: 0xFFFE becomes -2, not 65534.
    case FieldType::i16: return static_cast<std::int16_t>(at(data, i));
    // The low word comes first: words 0x0001, 0x0002 give 0x00020001, or 131073. Each word is
    // widened to unsigned before the shift, as a word promoted to int could overflow when its top
    // bit is set.
    case FieldType::u32: return std::uint32_t{at(data, i)} | std::uint32_t{at(data, i + 1)} << 16;
    case FieldType::i32:
      return static_cast<std::int32_t>(std::uint32_t{at(data, i)} | std::uint32_t{at(data, i + 1)} << 16);
    case FieldType::text: break;
  }
  return std::nullopt;
}

std::optional<double> value(const Field& f, std::span<const std::uint16_t> data, const Group* g, std::size_t set) {
  const std::optional<std::int64_t> raw = raw_value(f, data, g, set);
  if (!raw) return std::nullopt;
  return static_cast<double>(*raw) * f.scale;
}

// Each word holds two characters, the low byte first, so 0x4241, 0x0043 reads as "ABC". The first
// zero byte ends the text; a text that fills all its words has no zero and is returned in full.
std::optional<std::string> text_value(const Field& f, std::span<const std::uint16_t> data, const Group* g,
                                      std::size_t set) {
  if (f.type != FieldType::text || !present(f, data, g, set)) return std::nullopt;
  std::string s;
  const std::size_t i = data_index(f, g, set);
  for (std::size_t k = 0; k < f.text_words; ++k) {
    for (const std::uint8_t c : {low_byte(data[i + k]), high_byte(data[i + k])}) {
      if (c == 0) return s;
      s.push_back(static_cast<char>(c));
    }
  }
  return s;
}

// Writes the low 16 or 32 bits of raw, low word first. The conversion to unsigned keeps two's
// complement, so -2 is stored as 0xFFFE and, in a two-word field, 0xFFFF after it. Nothing is
// checked: the data must already hold the field, and the value must fit it to be read back
// unchanged.
void put_raw(const Field& f, std::span<std::uint16_t> data, std::int64_t raw, const Group* g, std::size_t set) {
  const std::size_t i = data_index(f, g, set);
  const auto bits = static_cast<std::uint64_t>(raw);
  data[i] = static_cast<std::uint16_t>(bits & 0xFFFFU);
  if (f.words() == 2) data[i + 1] = static_cast<std::uint16_t>((bits >> 16) & 0xFFFFU);
}

// Rounds to the nearest step, because the division may land just under a whole number: with a
// scale of 0.1, 0.3 / 0.1 gives 2.9999999999999996, which truncation would turn into 2 instead of
// 3.
std::int64_t raw_of(const Field& f, double v) { return std::llround(v / f.scale); }

void put_value(const Field& f, std::span<std::uint16_t> data, double v, const Group* g, std::size_t set) {
  put_raw(f, data, raw_of(f, v), g, set);
}

// The inverse of text_value for plain fields. All words of the field are written: a short text is
// filled up with zero bytes, which also clears older content, and a long one is cut at 2 *
// text_words characters.
void put_text(const Field& f, std::span<std::uint16_t> data, std::string_view text) {
  const std::size_t i = data_index(f);
  for (std::size_t k = 0; k < f.text_words; ++k) {
    const auto c = [&](std::size_t n) { return n < text.size() ? static_cast<std::uint8_t>(text[n]) : std::uint8_t{0}; };
    data[i + k] = make_word(c(2 * k), c(2 * k + 1));
  }
}

// --- decoded messages ----------------------------------------------------------

namespace {

// Reads fields of one message whose data hold the whole layout.
class Reader {
 public:
  explicit Reader(std::span<const std::uint16_t> data) : data_(data) {}
  std::int64_t raw(const Field& f, const Group* g = nullptr, std::size_t set = 0) const {
    return *raw_value(f, data_, g, set);
  }
  double val(const Field& f, const Group* g = nullptr, std::size_t set = 0) const { return *value(f, data_, g, set); }
  template <typename T>
  T as(const Field& f, const Group* g = nullptr, std::size_t set = 0) const {
    return static_cast<T>(raw(f, g, set));
  }
  std::string text(const Field& f) const { return *text_value(f, data_); }

 private:
  std::span<const std::uint16_t> data_;
};

}  // namespace

// Data shorter than the layout give nothing; extra words at the end are ignored, as in the other
// decoders. Fields read with val are scaled, those read with as are the stored integers.
std::optional<Position> decode_position(std::span<const std::uint16_t> data) {
  if (data.size() < m1000::kDataWords) return std::nullopt;
  const Reader r(data);
  Position p;
  p.set_time = r.val(m1000::kSetTime);
  p.validity = r.as<std::uint16_t>(m1000::kValidity);
  p.solution_type = r.as<std::uint16_t>(m1000::kSolutionType);
  p.used = r.as<std::uint16_t>(m1000::kUsed);
  p.gps_week = r.as<std::uint16_t>(m1000::kGpsWeek);
  p.gps_seconds = r.as<std::uint32_t>(m1000::kGpsSeconds);
  p.year = r.as<int>(m1000::kYear);
  p.month = r.as<int>(m1000::kMonth);
  p.day = r.as<int>(m1000::kDay);
  p.hour = r.as<int>(m1000::kHour);
  p.minute = r.as<int>(m1000::kMinute);
  p.second = r.as<int>(m1000::kSecond);
  p.utc_nanoseconds = r.as<std::uint32_t>(m1000::kUtcNanoseconds);
  p.latitude = r.val(m1000::kLatitude);
  p.longitude = r.val(m1000::kLongitude);
  p.height = r.val(m1000::kHeight);
  p.geoid_separation = r.val(m1000::kGeoidSeparation);
  p.speed = r.val(m1000::kSpeed);
  p.course = r.val(m1000::kCourse);
  p.climb = r.val(m1000::kClimb);
  p.ehpe = r.val(m1000::kEhpe);
  p.evpe = r.val(m1000::kEvpe);
  return p;
}

// Fills all channels by position, so entry k of the result is set k of the message.
std::optional<ChannelSummary> decode_channels(std::span<const std::uint16_t> data) {
  if (data.size() < m1002::kDataWords) return std::nullopt;
  const Reader r(data);
  ChannelSummary s;
  s.set_time = r.val(m1002::kSetTime);
  s.gps_week = r.as<std::uint16_t>(m1002::kGpsWeek);
  s.gps_seconds = r.as<std::uint32_t>(m1002::kGpsSeconds);
  for (std::size_t k = 0; k < m1002::kChannels; ++k) {
    Channel& c = s.channels[k];
    c.status = r.as<std::uint16_t>(m1002::kStatus, &k1002Group, k);
    c.prn = r.as<std::uint16_t>(m1002::kPrn, &k1002Group, k);
    c.cno = r.as<std::uint16_t>(m1002::kCno, &k1002Group, k);
  }
  return s;
}

// Reads every set whatever the visible count says; a caller who wants just the filled ones has to
// apply the count.
std::optional<VisibleSatellites> decode_visible(std::span<const std::uint16_t> data) {
  if (data.size() < m1003::kDataWords) return std::nullopt;
  const Reader r(data);
  VisibleSatellites v;
  v.set_time = r.val(m1003::kSetTime);
  v.sequence = r.as<std::uint16_t>(m1003::kSequence);
  v.gdop = r.val(m1003::kGdop);
  v.pdop = r.val(m1003::kPdop);
  v.hdop = r.val(m1003::kHdop);
  v.vdop = r.val(m1003::kVdop);
  v.tdop = r.val(m1003::kTdop);
  v.visible = r.as<std::uint16_t>(m1003::kVisible);
  for (std::size_t j = 0; j < m1003::kSets; ++j) {
    VisibleSatellite& s = v.sets[j];
    s.prn = r.as<std::uint16_t>(m1003::kPrn, &k1003Group, j);
    s.azimuth = r.val(m1003::kAzimuth, &k1003Group, j);
    s.elevation = r.val(m1003::kElevation, &k1003Group, j);
  }
  return v;
}

// The set time is passed as a raw tick count and written unscaled; v.set_time is not used.
std::vector<std::uint16_t> encode_visible(const VisibleSatellites& v, std::uint32_t set_time_ticks) {
  std::vector<std::uint16_t> data(m1003::kDataWords, 0);
  put_raw(m1003::kSetTime, data, set_time_ticks);
  put_raw(m1003::kSequence, data, v.sequence);
  put_value(m1003::kGdop, data, v.gdop);
  put_value(m1003::kPdop, data, v.pdop);
  put_value(m1003::kHdop, data, v.hdop);
  put_value(m1003::kVdop, data, v.vdop);
  put_value(m1003::kTdop, data, v.tdop);
  put_raw(m1003::kVisible, data, v.visible);
  // Bounded both by the room in the message and by the visible count. Sets past the count keep the
  // zeros they were created with.
  for (std::size_t j = 0; j < m1003::kSets && j < v.visible; ++j) {
    put_raw(m1003::kPrn, data, v.sets[j].prn, &k1003Group, j);
    put_value(m1003::kAzimuth, data, v.sets[j].azimuth, &k1003Group, j);
    put_value(m1003::kElevation, data, v.sets[j].elevation, &k1003Group, j);
  }
  return data;
}

std::optional<ReceiverId> decode_receiver_id(std::span<const std::uint16_t> data) {
  if (data.size() < m1011::kDataWords) return std::nullopt;
  const Reader r(data);
  return ReceiverId{r.text(m1011::kChannels), r.text(m1011::kSoftwareVersion), r.text(m1011::kSoftwareDate),
                    r.text(m1011::kOptions)};
}

std::vector<std::uint16_t> encode_receiver_id(const ReceiverId& id, std::uint32_t set_time_ticks,
                                              std::uint16_t sequence) {
  // The zero fill also supplies the value of kReserved, which is not written below.
  std::vector<std::uint16_t> data(m1011::kDataWords, 0);
  put_raw(m1011::kSetTime, data, set_time_ticks);
  put_raw(m1011::kSequence, data, sequence);
  put_text(m1011::kChannels, data, id.channels);
  put_text(m1011::kSoftwareVersion, data, id.software_version);
  put_text(m1011::kSoftwareDate, data, id.software_date);
  put_text(m1011::kOptions, data, id.options);
  return data;
}

std::optional<TimeMark> decode_time_mark(std::span<const std::uint16_t> data) {
  if (data.size() < m1108::kDataWords) return std::nullopt;
  const Reader r(data);
  TimeMark t;
  t.set_time = r.val(m1108::kSetTime);
  t.utc_seconds = r.as<std::uint32_t>(m1108::kUtcSeconds);
  t.gps_utc_offset = r.as<std::int16_t>(m1108::kGpsUtcOffset);
  // Any non-zero word counts as valid, not just 1.
  t.valid = r.raw(m1108::kValid) != 0;
  return t;
}

// Exactly one of the two flags is set, and the mask keeps a large identifier from spilling into
// the flag bits outside it.
Message acknowledgement_message(std::uint16_t id, bool accepted, unsigned identifier) {
  return Message{id, static_cast<std::uint16_t>((accepted ? kFlagAck : kFlagNak) | (identifier & kIdentifierMask)),
                 {}};
}

// Recognizes an acknowledgement from the header alone. One with data, with the request flag, or
// with both or neither of the ack and nak flags is not an acknowledgement.
std::optional<Acknowledgement> acknowledgement(std::uint16_t id, std::uint16_t count, std::uint16_t flags) {
  const bool a = (flags & kFlagAck) != 0;
  const bool n = (flags & kFlagNak) != 0;
  if (count != 0 || (flags & kFlagRequest) != 0 || a == n) return std::nullopt;
  return Acknowledgement{id, a, static_cast<unsigned>(flags & kIdentifierMask)};
}

}  // namespace jupiter::protocol
