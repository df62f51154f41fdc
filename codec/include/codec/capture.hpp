// Recordings of what a receiver sent, in either of two formats:
//  - annotated: lines of text starting with '#' (where it came from, its
//    terms), then the bytes as received. The published receiver capture is
//    one; being a text file, it also ends with a line feed that the
//    receiver did not send.
//  - raw: every byte as received, in order, and nothing else (what
//    `hexread --save FILE` writes).
//
// Telling them apart: a file is annotated when its first byte is '#' and
// its leading lines that start with '#' are each printable text (0x20 to
// 0x7E or a tab) ended by a line feed. Anything else is raw. A receiver's output does not begin like that: a
// binary message begins with FF 81, an NMEA sentence with '$', and a
// recording that begins inside a message would need a '#' followed by only
// printable bytes up to a line feed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jupiter {

struct Capture {
  enum class Format { annotated, raw };
  Format format = Format::raw;
  std::string header;  // the '#' lines with their line feeds; empty when raw
  std::string bytes;   // what the receiver sent (annotated: all after the header)
};

// Splits the contents of a recording into its header and its bytes.
Capture parse_capture(std::string contents);

// Reads the recording at `path`. Returns nothing, with `error` saying why,
// when the file cannot be opened or read, is a directory or not a regular
// file, is empty, or holds a header and no bytes after it.
std::optional<Capture> read_capture(const std::string& path, std::string& error);

}  // namespace jupiter
