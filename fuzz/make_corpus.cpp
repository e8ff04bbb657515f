// Writes the seed corpus of the entropy fuzz targets: valid payloads of test planes.
// Usage: make_corpus <corpus folder>; it fills <folder>/fse_decompress_fuzz and
// <folder>/huf_decompress_fuzz.
// SPDX-License-Identifier: MIT
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/entropy/fse.h"
#include "common/entropy/huf.h"
#include "common/entropy/test_planes.h"
#include "fuzz/fuzz_input.h"

namespace {

// Puts n in front of the payload as three little-endian bytes, the prefix parse_input reads back:
// n = 3000 (0x0BB8) is stored as B8 0B 00. n must not exceed kMaxPlane, or the modulo there would
// turn it into another size.
void write_input(const std::filesystem::path& dir, const std::string& name, size_t n,
                 const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                static_cast<uint8_t>(n >> 16)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  const std::string path = (dir / name).string();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: make_corpus <corpus folder>\n");
    return 1;
  }
  const std::filesystem::path root(argv[1]);
  const auto fse_dir = root / "fse_decompress_fuzz", huf_dir = root / "huf_decompress_fuzz";
  // fopen creates no folders, so both must exist before the first write_input.
  std::filesystem::create_directories(fse_dir);
  std::filesystem::create_directories(huf_dir);
  // Numbers the planes across both loops, so that seed names never collide; it also varies the
  // generator seeds. The first loop makes 5 * 3 * 2 = 30 planes, so the second starts at seed_30.
  int k = 0;
  // Small planes keep the seeds at a few KB.
  for (const size_t n : {size_t{13}, size_t{40}, size_t{200}, size_t{1000}, size_t{3000}}) {
    for (const double scale : {0.5, 3.0, 20.0}) {
      std::vector<std::vector<uint8_t>> planes = {orlex::test::geometric_plane(n, scale, 1000 + k),
                                                  orlex::test::high_symbol_plane(n, 2000 + k)};
      for (const auto& plane : planes) {
        const std::string name = "seed_" + std::to_string(k++);
        std::vector<uint8_t> out(orlex::FSE_compressBound(n));
        size_t r = orlex::FSE_compress(out.data(), out.size(), plane.data(), n);
        // Results of 0 and 1 are not coded payloads (in the FSE library's convention, not
        // compressible and a single repeated symbol).
        if (!orlex::FSE_isError(r) && r >= 2) {
          // Cut to the coded length, since parse_input takes everything after the prefix as
          // payload.
          out.resize(r);
          write_input(fse_dir, name, n, out);
        }
        // The FSE branch may have shrunk the buffer; the Huffman coder needs its full bound again.
        out.assign(orlex::HUF_compressBound(n), 0);
        r = orlex::HUF_compress(out.data(), out.size(), plane.data(), n);
        if (!orlex::HUF_isError(r) && r >= 2) {
          out.resize(r);
          write_input(huf_dir, name, n, out);
        }
      }
    }
  }
  // Two- and three-valued planes: Huffman streams of one- and two-bit codes.
  for (const size_t n : {size_t{300}, size_t{557}, size_t{1500}, size_t{4096}}) {
    for (const unsigned alphabet : {2u, 3u}) {
      const auto plane = orlex::test::uniform_plane(n, 3000 + k, alphabet);
      std::vector<uint8_t> out(orlex::HUF_compressBound(n));
      const size_t r = orlex::HUF_compress(out.data(), out.size(), plane.data(), n);
      if (!orlex::HUF_isError(r) && r >= 2) {
        out.resize(r);
        write_input(huf_dir, "seed_" + std::to_string(k), n, out);
      }
      // Advances even when nothing was written, so the next plane still gets its own generator
      // seed.
      ++k;
    }
  }
  // The plain-copy and run forms of the Huffman decoder.
  write_input(huf_dir, "copy_form", 5, {1, 2, 3, 4, 5});
  // One payload byte for a plane of 700: the decoder repeats 0x33 over the whole plane.
  write_input(huf_dir, "run_form", 700, {0x33});
  std::printf("wrote the corpus under %s\n", root.string().c_str());
  return 0;
}
