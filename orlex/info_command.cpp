// `orlex info`: what the inspection call reports of each input, as text or JSON.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdio>
#include <vector>

#include "include/orlex/orlex.hpp"
#include "orlex/commands.h"
#include "orlex/fd_stream.h"
#include "orlex/tool_console.h"

namespace orlex::tool {
namespace {

// The format must take exactly one double, such as "%.3f"; output past 63 characters is cut.
std::string formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Hours and minutes come from the whole seconds, while the last field subtracts only the full
// minutes and so keeps the fraction. For 3725.5, whole is 3725: 3725 / 3600 gives 1, 62 % 60 gives
// 2 and 3725.5 - 3720 gives 5.5, so the text is "1:02:05.50". The value must not be negative,
// since it is converted to an unsigned integer.
std::string duration_text(double seconds) {
  const auto whole = static_cast<unsigned long long>(seconds);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%05.2f", whole / 3600, whole / 60 % 60,
                seconds - static_cast<double>(whole / 60 * 60));
  return buffer;
}

// Any mode other than 1 reads as "normal", unknown values included.
const char* mode_name(int mode) {
  return mode == 1 ? "fast" : "normal";
}

// What is wrong with the records, in words; "intact" when nothing.
std::string state_text(const api::Info& i) {
  // Tested before the missing blocks: when both hold, only the damaged length is told.
  if (i.damaged_length)
    return "damaged: the record length of block " + std::to_string(i.damaged_at_block) +
           " is implausible or runs past the end";
  // The comparison also keeps the subtraction from wrapping. With 10 blocks and 7 present, this
  // says "3 of 10 blocks missing".
  if (i.blocks_present < i.blocks)
    return "cut short: " + std::to_string(i.blocks - i.blocks_present) + " of " +
           std::to_string(i.blocks) + " blocks missing";
  return "intact in length (orlex test checks the contents)";
}

// The INFO tags that inspection returns, by the names info shows.
struct InfoTag {
  const char* name;
  const char* text;
};
// The entries point into `i` and copy no text, so `i` must outlive the result. Both the text and
// the JSON output go through this list, so a tag added here shows in both, in this order. A text
// may be empty but not null, as callers read its first character.
std::vector<InfoTag> info_tags(const api::Info& i) {
  return {{"title", i.title}, {"artist", i.artist},   {"album", i.album},
          {"date", i.date},   {"comment", i.comment}, {"software", i.software}};
}

// Pads to 15 characters, the width of the fixed labels in text_block, so "title" gets 10 spaces. A
// name of 15 or more still gets one space, which keeps it apart from its value.
std::string padded(const std::string& name) {
  return name + std::string(name.size() < 15 ? 15 - name.size() : 1, ' ');
}

// Always 16 digits, with leading zeros kept, so that digests can be compared as text.
std::string digest_text(uint64_t digest) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(digest));
  return buffer;
}

std::string text_block(const std::string& path, const api::Info& i) {
  const auto n = [](uint64_t v) { return std::to_string(v); };
  std::string t = printable_name(path) + "\n";
  t += "  mode           " + std::string(mode_name(i.mode)) + "\n";
  t += "  format         " + n(i.channels) + " channels, " + n(i.sample_rate) + " Hz, " +
       n(i.bits_per_sample) + " bits\n";
  t += "  duration       " + duration_text(i.duration_seconds) + " (" +
       formatted("%.3f", i.duration_seconds) + " s)\n";
  t += "  data size      " + n(i.data_size) + " bytes of PCM\n";
  t += "  blocks         " + n(i.blocks) + " (" + n(i.blocks_present) + " present)\n";
  t += "  records        " + n(i.total_records) + " bytes, " + n(i.min_record) + " to " +
       n(i.max_record) + " a block\n";
  t +=
      "  extra chunk    " + (i.extra_chunk_size ? n(i.extra_chunk_size) + " bytes" : "none") + "\n";
  t += "  trailing       " + n(i.trailing_size) + " bytes\n";
  t += "  file size      " + n(i.file_size) + " bytes";
  // Without this test, an input with no PCM would divide by zero. A file of 600 bytes for 1000
  // bytes of PCM gives "60.0 % of the PCM".
  if (i.data_size > 0)
    t += " (" +
         formatted("%.1f",
                   100.0 * static_cast<double>(i.file_size) / static_cast<double>(i.data_size)) +
         " % of the PCM)";
  t += "\n  state          " + state_text(i) + "\n";
  t += "  audio digest   " +
       (i.audio_digest_known ? digest_text(i.audio_digest) : "unknown (records missing)") + "\n";
  // Empty tags get no line. The texts come from the inspected input, so they pass through
  // printable_name as the path does.
  for (const InfoTag& tag : info_tags(i))
    if (*tag.text) t += "  " + padded(tag.name) + printable_name(tag.text) + "\n";
  return t;
}

// A JSON string of any bytes: valid UTF-8 as it is (escaped where JSON needs it), each byte that
// is no UTF-8 as U+FFFD (the name's bytes then go in "path_bytes").
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = utf8_sequence(s, i);
    // The length in bytes of the sequence that starts at i, or 0 when none does. Each pass moves i
    // on by at least one byte, so the loop ends on any input.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // The characters escaped here and below are single bytes, so the shared step of n moves past
    // just that one.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  return out + "\"";
}

// "path" as a JSON string, and "path_bytes" (its bytes in hex) when it is no valid UTF-8.
std::string json_path(const std::string& path) {
  std::string field = "\"path\": " + json_string(path);
  bool valid = true;
  // Steps from sequence to sequence and stops at the first byte that starts none. The step runs
  // once more after that failure, where the length is 0 and max makes it 1.
  for (size_t i = 0; i < path.size() && valid; i += std::max<size_t>(1, utf8_sequence(path, i)))
    valid = utf8_sequence(path, i) != 0;
  if (valid) return field;
  std::string hex;
  for (const char ch : path) {
    char buffer[4];
    // The cast matters where char is signed: byte 0xE9 would otherwise widen to a negative number
    // and not print as "e9".
    std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(ch));
    hex += buffer;
  }
  return field + ",\n    \"path_bytes\": \"" + hex + "\"";
}

std::string json_object(const std::string& path, const api::Info& i) {
  // Puts the comma before each field, so something must already stand in the object; the path
  // does. The value goes in as finished JSON, so strings have to pass through json_string first.
  const auto field = [](const char* name, const std::string& value) {
    return std::string(",\n    \"") + name + "\": " + value;
  };
  const auto n = [](uint64_t v) { return std::to_string(v); };
  std::string o = "  {\n    " + json_path(path);
  o += field("mode", json_string(mode_name(i.mode)));
  o += field("channels", n(i.channels));
  o += field("sample_rate", n(i.sample_rate));
  o += field("bits_per_sample", n(i.bits_per_sample));
  o += field("data_size", n(i.data_size));
  o += field("duration_seconds", formatted("%.6f", i.duration_seconds));
  o += field("blocks", n(i.blocks));
  o += field("blocks_present", n(i.blocks_present));
  o += field("extra_chunk_size", n(i.extra_chunk_size));
  o += field("trailing_size", n(i.trailing_size));
  o += field("file_size", n(i.file_size));
  o += field("min_record", n(i.min_record));
  o += field("max_record", n(i.max_record));
  o += field("total_records", n(i.total_records));
  o += field("damaged_length", i.damaged_length ? "true" : "false");
  o += field("damaged_at_block", i.damaged_length ? n(i.damaged_at_block) : "null");
  // The digest is a string because readers that hold JSON numbers as doubles would round a 64-bit
  // value beyond 2^53.
  o += field("audio_digest",
             i.audio_digest_known ? json_string(digest_text(i.audio_digest)) : "null");
  std::string tags;
  for (const InfoTag& tag : info_tags(i))
    if (*tag.text)
      tags += std::string(tags.empty() ? "" : ", ") + json_string(tag.name) + ": " +
              json_string(tag.text);
  o += field("tags", "{" + tags + "}");
  return o + "\n  }";
}

// Inspects a file, or standard input read into memory.
api::Status inspect(const std::string& path, api::Info& info) {
  if (path != kStandardStream) return api::inspect_file(path, info);
  FdInput in;
  // The result needs no check: for "-" open only takes the standard input descriptor and returns
  // true.
  in.open(path);
  std::vector<uint8_t> image;
  uint8_t chunk[1 << 16];
  // Zero ends the loop, and an error is caught inside it, before the negative count could be used
  // as a length. The whole input is held in memory, since inspect_buffer takes it as one block.
  for (long long got; (got = in.read(chunk, sizeof chunk)) != 0;) {
    if (got < 0) return ORLEX_CONTAINER_COULD_NOT_READ;
    image.insert(image.end(), chunk, chunk + got);
  }
  return api::inspect_buffer(image.data(), image.size(), info);
}

}  // namespace

void run_info(const ToolOptions& options, const std::vector<Job>& jobs, ToolConsole& console) {
  std::string json = "[";
  for (size_t k = 0; k < jobs.size(); ++k) {
    const std::string& path = jobs[k].input;
    api::Info info{};
    const api::Status status = inspect(path, info);
    if (options.json) {
      // The separator goes before each element, failed ones included, so the array has no trailing
      // comma.
      json += k ? ",\n" : "\n";
      if (status == ORLEX_OK)
        json += json_object(path, info);
      else
        json += "  {\n    " + json_path(path) +
                ",\n    \"error\": " + json_string(api::message(status)) + "\n  }";
      // A failure is told to the console as well as in the array, so JSON output does not hide it
      // from the console's own handling.
      if (status != ORLEX_OK) console.failure(path, api::message(status));
    } else if (status == ORLEX_OK) {
      // A blank line parts the blocks. It depends on the job's position, not on whether an earlier
      // job printed anything.
      std::string block = k ? "\n" : "";
      block += text_block(path, info);
      console.text(block);
    } else {
      console.failure(path, api::message(status));
    }
  }
  // JSON is printed once, after the last job, while text goes out job by job. With no jobs the
  // result is "[]".
  if (options.json) console.text(json + (jobs.empty() ? "]\n" : "\n]\n"));
}

}  // namespace orlex::tool
