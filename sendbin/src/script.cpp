// sendbin --send / --file: messages from a script, with proof that they
// took.
//
// Every line is read and checked before anything is sent (a bad one:
// kExitBadLine, with its line number). Then, unless --dry-run (no port) or
// --no-switch, the receiver is switched to binary by the same handshake as
// the interactive program, within --timeout (else kExitNotSwitched). Each
// message is framed and sent word by word as the interactive program sends
// it, with the same rolling sequence numbers in the identifier bits. One
// line per message on standard output: its words as row 20 shows them,
// and, for a message that asks for an acknowledgement (R with A and/or N),
// the answer that came: the message of the same ID with no data words, A or
// N set and the request's identifier, found by the decoder among everything
// else the receiver sends. A NAK ends the run (kExitNak); no answer within
// --timeout ends it too (kExitNoAnswer), except for R with N alone, where
// silence means accepted. The messages after the one that ended the run are
// not sent.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "screen/ending.hpp"
#include "screen/text.hpp"
#include "codec/decoder.hpp"
#include "program/handshake.hpp"
#include "link/message_line.hpp"
#include "link/serial_link.hpp"
#include "program/arguments.hpp"
#include "protocol/layout.hpp"
#include "program/exit_code.hpp"
#include "sendbin/sendbin.hpp"

namespace jupiter {
namespace {

// The pause after each message, as the interactive program pauses: ten ticks.
constexpr double kPauseStep = 0.054;
constexpr int kPauseSteps = 10;

// One message to send, with where it came from.
struct Planned {
  std::string where;  // "--send '1331 RA 0 0 1'" or "FILE:LINE"
  SteeredMessage steered;
};

std::string hex_bytes(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

std::string json_words(const Message& m) {
  std::string out = "[";
  bool first = true;
  for (std::uint16_t w : m.words()) {
    if (!first) out += ',';
    first = false;
    out += '"' + hex_text(w) + '"';
  }
  return out + "]";
}

// The JSON object of a message, without its closing brace.
std::string json_head(const SteeredMessage& s) {
  const Message& m = s.message;
  return "{\"id\":" + std::to_string(m.id) + ",\"flags\":\"" + flag_letters(m.flags) +
         "\",\"identifier\":" + std::to_string(s.identifier) + ",\"words\":" + json_words(m) + ",\"hex\":\"" +
         hex_bytes(m.bytes()) + "\"";
}

// Reads every line of every source and plans the messages, with their
// identifiers; ends the run on a source that cannot be read or a bad line.
std::vector<Planned> plan(const ScriptIo& io) {
  std::vector<Planned> planned;
  int identifier = 0;
  const auto add = [&](const std::string& where, std::string_view text) {
    const ParsedLine parsed = parse_message_line(text);
    if (!parsed.problem.empty()) {
      io.note(where + ": " + parsed.problem + "; nothing was sent");
      script_end(kExitBadLine);
    }
    if (!parsed.message) return;
    Planned p{where, steer_header_checksum(*parsed.message, identifier)};
    identifier = (p.steered.identifier + 1) % kIdentifierCount;
    planned.push_back(std::move(p));
  };
  for (const MessageSource& source : io.arguments.sources) {
    if (source.kind == MessageSource::Kind::text) {
      add("--send '" + source.value + "'", source.value);
      continue;
    }
    std::ifstream file;
    std::istream* in = &std::cin;
    if (source.value != "-") {
      file.open(source.value);
      if (!file) {
        io.note("cannot read " + source.value + "; nothing was sent");
        script_end(kExitNoInput);
      }
      in = &file;
    }
    const std::string name = source.value == "-" ? "standard input" : source.value;
    std::string line;
    for (int number = 1; std::getline(*in, line); ++number) add(name + ":" + std::to_string(number), line);
    if (in->bad()) {
      io.note("cannot read " + name + "; nothing was sent");
      script_end(kExitNoInput);
    }
  }
  return planned;
}

// The notes about the receiver's checksum fault.
void warn_checksums(const ScriptIo& io, const Planned& p) {
  const SteeredMessage& s = p.steered;
  if (s.moved) {
    io.note(p.where + ": header checksum " + hex_text(s.rejected) +
            " would be rejected by the receiver's firmware; identifier " + std::to_string(s.identifier) +
            " instead (checksum " + hex_text(s.message.header_checksum()) + ")");
  }
  if (!s.message.data.empty() && firmware_rejects(s.message.data_checksum())) {
    io.note(p.where + ": data checksum " + hex_text(s.message.data_checksum()) +
            " may be rejected by the receiver's firmware; sent all the same");
  }
}

enum class Answer { ack, nak, none };

// Waits for the answer to `sent` until `timeout` has passed.
Answer await_answer(Runtime& runtime, SerialLink& link, const SteeredMessage& sent, double timeout,
                    double& took) {
  Console& console = runtime.console;
  const Nanos start = console.now();
  console.set_deadline(start + Nanos(static_cast<std::int64_t>(timeout * 1e9)));
  Answer answer = Answer::none;
  Decoder decoder;
  try {
    while (answer == Answer::none) {
      const Text bytes = link.read_bytes(std::max(1, link.waiting_count()));
      for (const StreamEvent& e : decoder.feed(bytes)) {
        const DecodedMessage& m = e.message;
        if (e.kind != StreamEvent::Kind::message || !m.header_ok) continue;
        const auto ack = protocol::acknowledgement(m.id, m.count, m.flags);
        if (!ack || ack->id != sent.message.id || static_cast<int>(ack->identifier) != sent.identifier) continue;
        answer = ack->accepted ? Answer::ack : Answer::nak;
        break;
      }
    }
  } catch (const DeadlinePassed&) {
  }
  console.set_deadline(std::nullopt);
  took = std::chrono::duration<double>(console.now() - start).count();
  return answer;
}

}  // namespace

Text message_row_text(const Message& m) {
  const std::vector<std::uint16_t> words = m.words();
  Text row;
  for (std::size_t i = 0; i < 5; ++i) {
    if (i != 0) row += ' ';
    row += hex_text(words[i]);
  }
  row += "    ";
  if (!m.data.empty()) {
    for (std::size_t i = 5; i + 1 < words.size(); ++i) row += hex_text(words[i]) + " ";
    row += hex_text(words.back());
  }
  return row;
}

void sendbin_script(Runtime& runtime) {
  const ScriptIo& io = *runtime.script;
  const Arguments& args = io.arguments;
  const std::vector<Planned> planned = plan(io);
  for (const Planned& p : planned) warn_checksums(io, p);

  if (args.dry_run) {
    for (const Planned& p : planned) {
      const Message& m = p.steered.message;
      if (args.json) {
        io.print(json_head(p.steered) + "}");
      } else {
        Text row = message_row_text(m);
        row.erase(row.find_last_not_of(' ') + 1);
        io.print(row + "  bytes: " + hex_bytes(m.bytes()));
      }
    }
    return;
  }

  Console& console = runtime.console;
  SerialLink& link = runtime.open_link();
  if (!args.no_switch) {
    std::int16_t attempts = 0;
    Text received_line;
    console.set_deadline(console.now() + Nanos(static_cast<std::int64_t>(args.timeout * 1e9)));
    io.note("started on " + runtime.device_path + ": switching to binary");
    try {
      send_until_marker(console, link, kModeSwitchCommand, "@@", attempts, received_line);
    } catch (const DeadlinePassed&) {
      io.note("no switch within " + seconds(args.timeout) + " s: hunted for the binary answer (a line holding \"@@\"), " +
              std::to_string(attempts) + " attempts");
      script_end(kExitNotSwitched);
    }
    console.set_deadline(std::nullopt);
    io.note("switched to binary after " + std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts"));
  }

  for (const Planned& p : planned) {
    const SteeredMessage& s = p.steered;
    // Only what comes after the message can answer it: what waits now is
    // chatter, and so are the bytes the ring had no room for.
    link.forgive_overflow();
    link.read_bytes(link.waiting_count());
    for (std::uint16_t w : s.message.words()) send_word(link, w);

    Text row = message_row_text(s.message);
    row.erase(row.find_last_not_of(' ') + 1);
    if (!protocol::asks_acknowledgement(s.message.flags)) {
      io.print(args.json ? json_head(s) + "}" : row);
      for (int i = 0; i < kPauseSteps; ++i) console.wait_seconds(kPauseStep);
      continue;
    }
    double took = 0;
    const Answer answer = await_answer(runtime, link, s, args.timeout, took);
    const bool nak_only = protocol::silent_when_accepted(s.message.flags);
    std::string word = answer == Answer::ack ? "ACK" : answer == Answer::nak ? "NAK" : "no answer";
    if (args.json) {
      std::string line = json_head(s) + ",\"answer\":\"" + (answer == Answer::none ? "none" : word) +
                         "\",\"seconds\":" + seconds(took);
      if (answer == Answer::none && nak_only) line += ",\"accepted\":true";
      io.print(line + "}");
    } else if (answer == Answer::none) {
      io.print(row + "  no answer within " + seconds(took) + " s" + (nak_only ? " (no NAK: accepted)" : ""));
    } else {
      io.print(row + "  " + word + " after " + seconds(took) + " s");
    }
    if (answer == Answer::nak) {
      io.note(p.where + ": the receiver answered NAK; the rest is not sent");
      script_end(kExitNak);
    }
    if (answer == Answer::none && !nak_only) {
      io.note(p.where + ": no answer within " + seconds(args.timeout) + " s; the rest is not sent");
      script_end(kExitNoAnswer);
    }
  }
}

}  // namespace jupiter
