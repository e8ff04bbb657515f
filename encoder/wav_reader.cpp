// The encoder's WAV header reader: the chunk list read front to back, then the rule that
// decides between the file's own header, a plain one, and a refusal that says why.
// SPDX-License-Identifier: MIT
#include "encoder/wav_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/format/bytes.h"
#include "common/io/status.h"

namespace orlex {

namespace {

constexpr uint32_t kMaxTrailingBytes = 65536;     // a data size 0 with more after it: streamed
constexpr uint64_t kKeptChunkBytes = 1u << 20;    // chunks a plain header moves after the data
constexpr uint64_t kReadFormatBytes = 64;         // of a format chunk: the extensible fields
constexpr uint64_t kMaxDataSize = 0xFFFFFFFFu;    // the format's 32-bit data size
constexpr uint32_t kPlainFormatChunkHeader = 24;  // "fmt ", its size, 16 bytes
constexpr uint16_t kAudioFormatFloat = 3;
constexpr uint32_t kExtensibleTail = 22;  // cbSize of WAVE_FORMAT_EXTENSIBLE
constexpr size_t kDs64DataSizeAt = 8;     // riff size (8), data size (8), ...

// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its first two bytes (the format code).
constexpr uint8_t kGuidTail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

struct Chunk {
  std::string tag;
  uint64_t size = 0;
  bool padded = false;        // an odd chunk followed by its pad byte
  bool held = false;          // body read in full
  std::vector<uint8_t> body;  // in full when held; the format chunk's first bytes
};

// What the chunk list holds up to the data chunk's header.
struct Layout {
  std::string form;  // "RIFF", "RF64" or "BW64"
  uint32_t riff_size = 0;
  std::vector<Chunk> before_format;
  std::optional<Chunk> format;
  std::vector<Chunk> between;  // after the format chunk, before the data chunk
  uint32_t data_field = 0;     // the data chunk's size field
  std::optional<uint64_t> ds64_data_size;
};

std::string tag_text(const uint8_t* tag) {
  std::string t;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(tag[i]);
    t += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return t;
}

std::string quoted(const std::string& tag) {
  return "'" + tag + "'";
}

std::string size_text(uint64_t size) {
  return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

std::string hex16(unsigned value) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", value);
  return b;
}

[[noreturn]] void refuse(orlex_status status, std::string found, bool plain_takes_it = false) {
  throw FileFailure(status, FailureDetail{std::move(found), plain_takes_it});
}

void read_or_refuse(Reader& in, uint8_t* dst, size_t size) {
  if (read_fully(in, dst, size) != size) refuse(ORLEX_WAV_HEADER_CUT, "");
}

void skip_or_refuse(Reader& in, uint64_t size) {
  while (size > 0) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(size, 1u << 30));
    if (in.skip(step) != step) refuse(ORLEX_WAV_HEADER_CUT, "");
    size -= step;
  }
}

// Reads the chunks up to and with the data chunk's header. The bodies held are bounded (a
// stream is read once: a chunk passed over can only be dropped).
void read_layout(Reader& in, Layout& layout) {
  uint8_t head[12];
  if (read_fully(in, head, 4) != 4) refuse(ORLEX_NOT_WAV, "");
  layout.form = tag_text(head);
  if (layout.form != "RIFF" && layout.form != "RF64" && layout.form != "BW64")
    refuse(ORLEX_NOT_WAV, layout.form == "RIFX" ? "a big-endian RIFX file" : "");
  read_or_refuse(in, head + 4, 8);
  layout.riff_size = load_le32(head + 4);
  if (std::memcmp(head + 8, "WAVE", 4) != 0)
    refuse(ORLEX_NOT_WAV, "a RIFF file of the form " + quoted(tag_text(head + 8)) + ", not WAVE");
  uint64_t held = 0;
  uint8_t header[8];
  bool header_read = false;  // the next chunk's header was read already
  for (;;) {
    if (!header_read) read_or_refuse(in, header, 8);
    header_read = false;
    Chunk c;
    c.tag = tag_text(header);
    c.size = load_le32(header + 4);
    if (std::memcmp(header, "data", 4) == 0) {
      layout.data_field = static_cast<uint32_t>(c.size);
      return;
    }
    const bool is_format = c.tag == "fmt " && !layout.format;
    const bool is_ds64 = c.tag == "ds64";
    uint64_t want = c.size;
    if (is_format || is_ds64) {
      want = std::min(c.size, kReadFormatBytes);
    } else if (held + c.size > kKeptChunkBytes + kMaxExtraChunk) {
      want = 0;  // too large to keep: passed over
    }
    c.body.resize(static_cast<size_t>(want));
    read_or_refuse(in, c.body.data(), c.body.size());
    skip_or_refuse(in, c.size - want);
    c.held = want == c.size;
    if (!is_format && !is_ds64 && c.held) held += c.size;
    if (is_ds64 && c.size >= kDs64DataSizeAt + 8)
      layout.ds64_data_size = load_le64(c.body.data() + kDs64DataSizeAt);
    if (c.size & 1) {
      // A pad byte is 0, and a chunk tag never begins with one: an odd chunk written
      // without its pad byte is followed by the next tag at once.
      read_or_refuse(in, header, 1);
      if (header[0] == 0) {
        c.padded = true;
      } else {
        read_or_refuse(in, header + 1, 7);
        header_read = true;
      }
    }
    if (is_format) {
      layout.format = std::move(c);
    } else {
      (layout.format ? layout.between : layout.before_format).push_back(std::move(c));
    }
  }
}

// The fields of a format chunk.
struct Format {
  uint32_t size = 0;
  uint16_t code = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 0;
  bool extensible = false;         // code 0xFFFE with its 22-byte tail
  uint16_t sub_code = 0;           // of an extensible chunk: the sub-format's code
  bool sub_guid_standard = false;  // the sub-format GUID is one of the standard ones
  uint16_t valid_bits = 0;
};

Format format_of(const Chunk& c) {
  Format f;
  f.size = static_cast<uint32_t>(c.size);
  const std::vector<uint8_t>& b = c.body;
  if (b.size() < kPcmFormatChunkSize) return f;
  f.code = load_le16(b.data());
  f.channels = load_le16(b.data() + 2);
  f.sample_rate = load_le32(b.data() + 4);
  f.bits = load_le16(b.data() + 14);
  if (f.code == kAudioFormatExtensible && b.size() >= kExtensibleFormatChunkSize &&
      load_le16(b.data() + 16) >= kExtensibleTail) {
    f.extensible = true;
    f.valid_bits = load_le16(b.data() + 18);
    f.sub_code = load_le16(b.data() + 24);
    f.sub_guid_standard = std::memcmp(b.data() + 26, kGuidTail, sizeof kGuidTail) == 0;
  }
  return f;
}

// What a format chunk holds that no rule takes, as the status and the words for it; nullopt
// when it is 2 channels of 16-bit PCM (plain or extensible).
struct Fault {
  orlex_status status;
  std::string found;
};

std::optional<Fault> sample_fault(const Layout& l) {
  if (!l.format) return Fault{ORLEX_WAV_HEADER_CUT, "no format chunk stands before the data chunk"};
  const Format f = format_of(*l.format);
  if (f.size < kPcmFormatChunkSize)
    return Fault{ORLEX_WAV_FORMAT_CHUNK_SIZE,
                 "the format chunk is " + size_text(f.size) + " long, less than 16"};
  const bool is_float = f.code == kAudioFormatFloat ||
                        (f.extensible && f.sub_code == kAudioFormatFloat && f.sub_guid_standard);
  if (is_float)
    return Fault{ORLEX_WAV_NOT_PCM, "the samples are " + std::to_string(f.bits) +
                                        "-bit floating point; convert them to 16-bit PCM first"};
  if (f.code == kAudioFormatExtensible && !f.extensible)
    return Fault{ORLEX_WAV_NOT_PCM, "a WAVE_FORMAT_EXTENSIBLE format chunk of " +
                                        size_text(f.size) + ", too short to say its sub-format"};
  if (f.extensible && (f.sub_code != kAudioFormatPcm || !f.sub_guid_standard))
    return Fault{ORLEX_WAV_NOT_PCM,
                 "WAVE_FORMAT_EXTENSIBLE of the sub-format " + hex16(f.sub_code) + ", not PCM"};
  if (!f.extensible && f.code != kAudioFormatPcm)
    return Fault{ORLEX_WAV_NOT_PCM, "the audio format is " + hex16(f.code) + ", not PCM"};
  if (f.channels != 2)
    return Fault{ORLEX_WAV_NOT_STEREO, "it has " + std::to_string(f.channels) +
                                           (f.channels == 1 ? " channel" : " channels") +
                                           ", not 2"};
  if (f.bits != 16)
    return Fault{ORLEX_WAV_NOT_16_BIT,
                 "its samples are " + std::to_string(f.bits) + " bits, not 16"};
  if (f.extensible && f.valid_bits != 0 && f.valid_bits != 16)
    return Fault{ORLEX_WAV_NOT_16_BIT,
                 "its samples hold " + std::to_string(f.valid_bits) + " valid bits of 16"};
  return std::nullopt;
}

// The data size, and whether the file holds it: resolved once the header is read.
struct DataExtent {
  uint64_t size = 0;
  bool known = true;      // false: the data runs to the end of the input
  bool streamed = false;  // the header gives no size (0xFFFFFFFF, or 0 with data after it)
};

// Reads ahead of a stream whose data size is 0: whether more than 64 KiB follow.
bool streamed_zero(Reader& in, int64_t left, std::vector<uint8_t>& read_ahead) {
  if (left >= 0) return left > static_cast<int64_t>(kMaxTrailingBytes);
  read_ahead.resize(kMaxTrailingBytes + 1);
  read_ahead.resize(read_fully(in, read_ahead.data(), read_ahead.size()));
  return read_ahead.size() > kMaxTrailingBytes;
}

std::string chunk_list(const std::vector<Chunk>& chunks) {
  std::string t;
  for (size_t i = 0; i < chunks.size(); ++i) t += (i ? ", " : "") + quoted(chunks[i].tag);
  return t;
}

// The first fault of the exact rule, in the order the reader has always refused them.
std::optional<Fault> exact_fault(const Layout& l, const DataExtent& data, int64_t left) {
  if (l.form != "RIFF")
    return Fault{ORLEX_NOT_WAV, "an " + l.form + " file, its sizes in a ds64 chunk"};
  if (l.riff_size < kMinRiffSize)
    return Fault{ORLEX_WAV_TOO_SMALL, "its RIFF size field says " + size_text(l.riff_size)};
  if (!l.before_format.empty())
    return Fault{ORLEX_WAV_CHUNK_BEFORE_FORMAT,
                 "the chunk " + quoted(l.before_format.front().tag) + " of " +
                     size_text(l.before_format.front().size) + " stands before the format chunk"};
  if (const auto fault = sample_fault(l)) return fault;
  const Format f = format_of(*l.format);
  if (f.extensible)
    return Fault{ORLEX_WAV_EXTENSIBLE,
                 "the format chunk is WAVE_FORMAT_EXTENSIBLE, " + size_text(f.size) + " long"};
  if (f.size != kPcmFormatChunkSize)
    return Fault{ORLEX_WAV_FORMAT_CHUNK_SIZE, "the format chunk is " + size_text(f.size) + " long"};
  if (l.between.size() > 1)
    return Fault{ORLEX_WAV_SECOND_CHUNK, std::to_string(l.between.size()) +
                                             " chunks stand between the format and the " +
                                             "data chunk: " + chunk_list(l.between)};
  if (l.between.size() == 1) {
    const Chunk& c = l.between.front();
    const std::string named = "the chunk " + quoted(c.tag);
    if (c.size > kMaxExtraChunk)
      return Fault{ORLEX_WAV_CHUNK_TOO_LONG, named + " is " + size_text(c.size) + " long"};
    if (c.size == 0) return Fault{ORLEX_WAV_EMPTY_CHUNK, named + " is empty"};
    if (c.padded)
      return Fault{ORLEX_WAV_PAD_BYTE,
                   named + " has an odd size, " + std::to_string(c.size) + ", and a pad byte"};
    if (c.tag != "LIST")
      return Fault{ORLEX_WAV_CHUNK_NOT_LIST,
                   named + " of " + size_text(c.size) +
                       " stands between the format and the data chunk: it would come back "
                       "tagged 'LIST'"};
  }
  if (data.streamed)
    return Fault{ORLEX_WAV_STREAMED, l.data_field == 0
                                         ? "its data size is 0 and more than 64 KiB follow"
                                         : "its data size is 0xFFFFFFFF, more than the input "
                                           "holds: a size its writer could not know"};
  if (left >= 0 && static_cast<uint64_t>(left) < data.size)
    return Fault{ORLEX_WAV_DATA_CUT, "its data size is " + size_text(data.size) +
                                         ", the file holds " +
                                         size_text(static_cast<uint64_t>(left)) + " after it"};
  return std::nullopt;
}

bool is_filler(const std::string& tag) {
  return tag == "JUNK" || tag == "junk" || tag == "PAD " || tag == "FLLR" || tag == "fake";
}

void append_chunk(std::vector<uint8_t>& out, const Chunk& c) {
  const size_t at = out.size();
  out.resize(at + 8);
  std::memcpy(out.data() + at, c.tag.data(), 4);
  store_le32(out.data() + at + 4, static_cast<uint32_t>(c.size));
  out.insert(out.end(), c.body.begin(), c.body.end());
  if (c.size & 1) out.push_back(0);
}

// The plain header: a 16-byte PCM format chunk with the true rates, the first LIST chunk
// that the container carries as its extra chunk, the other chunks after the data.
void make_plain(const Layout& l, HeaderRecord& h, WavIntake& intake) {
  const Format f = format_of(*l.format);
  uint8_t* p = h.format_preamble.data();
  std::memcpy(p, "WAVEfmt ", 8);
  store_le32(p + kPreambleFormatChunkSizeAt, kPcmFormatChunkSize);
  store_le16(p + kPreambleAudioFormatAt, kAudioFormatPcm);
  h.channel_count = 2;
  h.sample_rate = f.sample_rate;
  store_le32(h.rate_and_alignment.data(), f.sample_rate * kBytesPerPair);
  store_le16(h.rate_and_alignment.data() + 4, kBytesPerPair);
  h.bits_per_sample = 16;
  h.extra_chunk.clear();
  bool list_taken = false;
  const auto take = [&](const Chunk& c) {
    if (is_filler(c.tag)) return intake.dropped.push_back({c.tag, c.size, "filler"});
    if (c.tag == "ds64") return intake.dropped.push_back({c.tag, c.size, "RF64 sizes"});
    if (c.tag == "fmt ") return intake.dropped.push_back({c.tag, c.size, "a second format chunk"});
    if (!c.held)
      return intake.dropped.push_back({c.tag, c.size, "larger than the 1 MiB kept of chunks"});
    if (!list_taken && c.tag == "LIST" && c.size > 0 && c.size <= kMaxExtraChunk && !(c.size & 1)) {
      list_taken = true;
      h.extra_chunk = c.body;
      return;
    }
    append_chunk(intake.moved, c);
  };
  for (const Chunk& c : l.before_format) take(c);
  if (f.extensible || f.size != kPcmFormatChunkSize)
    intake.dropped.push_back({"fmt ", f.size,
                              f.extensible
                                  ? "written as plain PCM (WAVE_FORMAT_EXTENSIBLE fields left out)"
                                  : "written as 16 bytes"});
  for (const Chunk& c : l.between) take(c);
}

// The header record of a file the exact rule takes: its own fields, byte for byte.
void take_exact(const Layout& l, HeaderRecord& h) {
  h.riff_size = l.riff_size;
  const std::vector<uint8_t>& f = l.format->body;
  uint8_t* p = h.format_preamble.data();
  std::memcpy(p, "WAVEfmt ", 8);
  store_le32(p + kPreambleFormatChunkSizeAt, kPcmFormatChunkSize);
  std::memcpy(p + kPreambleAudioFormatAt, f.data(), 2);
  h.channel_count = load_le16(f.data() + 2);
  h.sample_rate = load_le32(f.data() + 4);
  std::memcpy(h.rate_and_alignment.data(), f.data() + 8, kRateAlignSize);
  h.bits_per_sample = load_le16(f.data() + 14);
  h.extra_chunk.clear();
  if (!l.between.empty()) h.extra_chunk = l.between.front().body;
  h.data_size = l.data_field;
}

// What keeps the plain rule from taking the file, where something does.
std::optional<Fault> plain_fault(const Layout& l, const DataExtent& data, int64_t left) {
  if (const auto fault = sample_fault(l)) return fault;
  const uint64_t size =
      data.known && data.streamed && left >= 0 ? static_cast<uint64_t>(left) : data.size;
  if (size > kMaxDataSize)
    return Fault{ORLEX_WAV_TOO_LARGE, "its data is " + size_text(size) +
                                          "; the format holds less than 4 GiB: split the file"};
  if (!data.streamed && left >= 0 && static_cast<uint64_t>(left) < data.size)
    return Fault{ORLEX_WAV_DATA_CUT, "its data size is " + size_text(data.size) +
                                         ", the file holds " +
                                         size_text(static_cast<uint64_t>(left)) + " after it"};
  return std::nullopt;
}

}  // namespace

// A header cut short after its format chunk: the fault of that chunk, where it has one, says
// more (a size field that is wrong makes the chunks after it unreadable).
[[noreturn]] void refuse_cut(const Layout& l) {
  if (l.format) {
    if (const auto fault = sample_fault(l)) refuse(fault->status, fault->found);
    if (l.format->size != kPcmFormatChunkSize && !format_of(*l.format).extensible)
      refuse(ORLEX_WAV_FORMAT_CHUNK_SIZE,
             "the format chunk is " + size_text(l.format->size) + " long");
  }
  refuse(ORLEX_WAV_HEADER_CUT, "");
}

WavIntake read_wav_input(Reader& in, HeaderRecord& header, WavHeaderRule rule) {
  Layout l;
  try {
    read_layout(in, l);
  } catch (const FileFailure& failure) {
    if (failure.status() != ORLEX_WAV_HEADER_CUT) throw;
    refuse_cut(l);
  }
  WavIntake intake;
  const int64_t left = in.remaining();
  DataExtent data;
  data.size = l.data_field;
  const bool sized_by_ds64 = l.form != "RIFF" && l.ds64_data_size && *l.ds64_data_size != 0;
  if (l.data_field == kStreamedDataSize && sized_by_ds64) {
    data.size = *l.ds64_data_size;
  } else if (l.data_field == kStreamedDataSize) {
    data.streamed = left < 0 || static_cast<uint64_t>(left) < kStreamedDataSize;
  } else if (l.data_field == 0) {
    data.streamed = streamed_zero(in, left, intake.read_ahead);
  }
  data.known = !data.streamed || left >= 0;
  const std::optional<Fault> exact = exact_fault(l, data, left);
  if (!exact) {
    take_exact(l, header);
    intake.after_data = left >= 0 ? left - static_cast<int64_t>(data.size) : -1;
    return intake;
  }
  const std::optional<Fault> plain = plain_fault(l, data, left);
  if (plain) {
    // The exact rule's size refusal keeps its place; its detail says what else is wrong.
    if (rule == WavHeaderRule::exact && exact->status == ORLEX_WAV_TOO_SMALL)
      refuse(exact->status, exact->found + "; " + plain->found);
    refuse(plain->status, plain->found);
  }
  if (rule == WavHeaderRule::exact) refuse(exact->status, exact->found, true);

  intake.plain = true;
  make_plain(l, header, intake);
  if (data.streamed) {
    data.size = left >= 0 ? static_cast<uint64_t>(left) : 0;  // a stream: counted at its end
  }
  intake.data_size_known = data.known;
  header.data_size = static_cast<uint32_t>(data.size);
  if (left >= 0) {
    intake.after_data = left - static_cast<int64_t>(data.size);
    header.riff_size = plain_riff_size(
        header, data.size,
        plain_trailing_size(intake, data.size, static_cast<uint64_t>(intake.after_data)) +
            static_cast<uint64_t>(intake.after_data));
  }
  return intake;
}

void read_wav_header(Reader& in, HeaderRecord& header) {
  read_wav_input(in, header, WavHeaderRule::exact);
}

uint32_t plain_riff_size(const HeaderRecord& header, uint64_t data_size, uint64_t after_data) {
  const uint64_t extra = header.extra_chunk.empty() ? 0 : 8 + header.extra_chunk.size();
  const uint64_t size = 4 + kPlainFormatChunkHeader + extra + 8 + data_size + after_data;
  if (size > kMaxDataSize)
    refuse(ORLEX_WAV_TOO_LARGE, "the plain header's RIFF size would be " + size_text(size));
  return static_cast<uint32_t>(size);
}

uint64_t plain_trailing_size(const WavIntake& intake, uint64_t data_size, uint64_t input_after) {
  const uint64_t pad = (data_size & 1) && input_after == 0 ? 1 : 0;
  return pad + intake.moved.size();
}

}  // namespace orlex
