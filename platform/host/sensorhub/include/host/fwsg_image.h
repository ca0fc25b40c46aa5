// A toy DSP firmware image of our own, in the segmented format the DSP
// loader reads (tests and the main job's scenario make theirs here): the
// register pre-load list, code and data segments for DSP memory, the
// register post-load list, the segment table and the 32-byte "fwsg"
// trailer. The first code segment may carry the information block
// ("uuid", version 4, two names, a 16-byte identifier and an options area
// with a 'DSRL' byte). Every field can be changed before Build, and the
// built bytes patched, so that tests make the refused images from the good
// one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fwsg {

// A little-endian word at `at`, the image grown to hold it.
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (size_t k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
inline void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  if (b.size() < at + 8) b.resize(at + 8);
  for (size_t k = 0; k < 8; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

struct Segment {
  uint64_t load_address = 0;
  std::vector<uint8_t> bytes;
  uint32_t memory_size = 0;  // 0: the data's size
};

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

struct Image {
  uint32_t magic = 0x67737766;  // "fwsg"
  uint32_t version = 1;
  Pairs regpre{{0xF00000, 0x11}, {0xF00004, 0x22}};
  std::vector<Segment> code;
  Pairs regpost{{0xF00010, 0x33}};
  // The information block in the first code segment at info_offset
  // (0: none), with its names and options stored after it.
  uint32_t info_offset = 0x20;
  std::string name0 = "toy-code", name1 = "toy-data";
  uint8_t identifier[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  int dsrl = 7;  // -1: no 'DSRL' option

  // A code segment of n words counting from `first` at the DSP address.
  static Segment Counting(uint64_t address, uint32_t words, uint32_t first) {
    Segment s;
    s.load_address = address;
    for (uint32_t i = 0; i < words; ++i) Put32(s.bytes, 4 * i, first + i);
    return s;
  }
  Image() { code.push_back(Counting(0x1000, 0x400, 0xC0DE0000)); }

  static std::vector<uint8_t> PairBytes(const Pairs& p) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i < p.size(); ++i) {
      Put32(b, 8 * i, p[i].first);
      Put32(b, 8 * i + 4, p[i].second);
    }
    return b;
  }

  // Writes the information block into the first code segment.
  void PlaceInfo() {
    if (info_offset == 0 || code.empty()) return;
    std::vector<uint8_t>& b = code[0].bytes;
    const size_t names = info_offset + 40, opts = names + 64;
    if (b.size() < opts + 16) b.resize(opts + 16);
    Put32(b, info_offset, 0x64697575);  // "uuid"
    Put32(b, info_offset + 4, 4);
    Put32(b, info_offset + 8, static_cast<uint32_t>(names));
    Put32(b, info_offset + 12, static_cast<uint32_t>(names + 32));
    std::memcpy(b.data() + info_offset + 16, identifier, 16);
    std::memset(b.data() + names, 0, 64);
    std::memcpy(b.data() + names, name0.data(), std::min<size_t>(name0.size(), 31));
    std::memcpy(b.data() + names + 32, name1.data(), std::min<size_t>(name1.size(), 31));
    Put32(b, info_offset + 32, static_cast<uint32_t>(opts));
    Put32(b, info_offset + 36, dsrl >= 0 ? 12 : 0);
    Put32(b, opts, 0x4453524C);  // 'DSRL'
    Put32(b, opts + 4, 1);
    Put32(b, opts + 8, dsrl >= 0 ? uint32_t(dsrl) : 0);
  }

  std::vector<uint8_t> Build() {
    PlaceInfo();
    std::vector<Segment> all;
    all.push_back({0, PairBytes(regpre), 0});
    for (const Segment& s : code) all.push_back(s);
    all.push_back({0, PairBytes(regpost), 0});
    std::vector<uint8_t> out;
    std::vector<std::pair<uint32_t, uint32_t>> placed;
    for (const Segment& s : all) {
      placed.emplace_back(static_cast<uint32_t>(out.size()), static_cast<uint32_t>(s.bytes.size()));
      out.insert(out.end(), s.bytes.begin(), s.bytes.end());
      while (out.size() % 4 != 0) out.push_back(0);
    }
    const size_t table = out.size();
    for (size_t i = 0; i < all.size(); ++i) {
      const size_t e = table + 32 * i;
      Put64(out, e, all[i].load_address);
      Put32(out, e + 8, placed[i].first);
      Put32(out, e + 12, placed[i].second);
      Put32(out, e + 16, all[i].memory_size);
      Put32(out, e + 28, 0);
    }
    const size_t t = out.size();
    Put32(out, t, magic);
    Put32(out, t + 4, version);
    Put32(out, t + 8, static_cast<uint32_t>(table));
    Put32(out, t + 12, static_cast<uint32_t>(all.size()));
    Put32(out, t + 28, 0);
    return out;
  }
};

// The offset of segment i's table entry in a built image.
inline size_t EntryOffset(const std::vector<uint8_t>& image, size_t i) {
  uint32_t table;
  std::memcpy(&table, image.data() + image.size() - 32 + 8, 4);
  return table + 32 * i;
}

}  // namespace fwsg
