#include "snapshot_inplace.h"

#include <cstdio>

#include "bytes.h"
#include "snapshot.h"

namespace tallvik::nand {
namespace {

constexpr int kMaxWidth = 16;

std::string FixedText(std::span<const uint8_t> bytes) {
  std::string s(bytes.begin(), bytes.end());
  return s.substr(0, s.find('\0'));
}

std::string Convert(const FieldFormat& f, uint32_t value) {
  // The conversion is rebuilt from the checked parts, never taken from the
  // device's text.
  char pattern[8];
  std::snprintf(pattern, sizeof pattern, "%%%s*%c", f.zeroPad ? "0" : "", f.conversion);
  char buf[40];
  if (f.conversion == 'd') {
    std::snprintf(buf, sizeof buf, pattern, f.width, static_cast<int32_t>(value));
  } else {
    std::snprintf(buf, sizeof buf, pattern, f.width, value);
  }
  return buf;
}

std::string Padded(const char* format, uint32_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

std::string FieldText(const SnapshotField& field, std::span<const uint8_t> record) {
  const FieldFormat& f = *field.format;
  switch (field.kind) {
    case 0:
    case 1:
      return f.prefix + Convert(f, Le32(record, field.offset)) + f.suffix;
    case 2: {
      const uint32_t ms = Le32(record, field.offset);
      return f.prefix + Convert(f, ms / 1000) + "." + Padded("%02u", (ms % 1000) / 10) + f.suffix;
    }
    case 3: {
      std::string out;
      const uint32_t priorities = field.length / 12;
      const struct { const char* letter; const char* width; uint32_t at; } parts[] = {
          {"O", "%4u", 0}, {"L", "%7u", 4}, {"M", "%5u", 8}};
      for (const auto& part : parts) {
        out += f.prefix + part.letter + f.suffix;
        for (uint32_t p = 0; p < priorities; ++p) {
          if (p > 0) out += '/';
          out += Padded(part.width, Le32(record, field.offset + 12 * p + part.at));
        }
      }
      return out;
    }
    default:
      return {};
  }
}

}  // namespace

std::optional<FieldFormat> ParseFieldFormat(std::string_view text, bool letter) {
  FieldFormat f;
  bool converted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      (converted ? f.suffix : f.prefix) += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      (converted ? f.suffix : f.prefix) += '%';
      ++i;
      continue;
    }
    if (converted) return std::nullopt;
    size_t j = i + 1;
    if (j < text.size() && text[j] == '0') {
      f.zeroPad = true;
      ++j;
    }
    int width = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      width = width * 10 + (text[j] - '0');
      if (width > kMaxWidth) return std::nullopt;
      ++j;
    }
    if (j >= text.size()) return std::nullopt;
    const char c = text[j];
    if (letter ? (c != 's' || width != 0 || f.zeroPad) : (c != 'u' && c != 'x' && c != 'd')) return std::nullopt;
    f.width = width;
    f.conversion = c;
    converted = true;
    i = j;
  }
  if (!converted) return std::nullopt;
  return f;
}

std::optional<SnapshotHeader> ParseSnapshotHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSnapshotHeaderBytes) return std::nullopt;
  SnapshotHeader h;
  h.version = Le32(bytes, 0);
  h.recordCount = Le32(bytes, 4);
  h.recordSize = Le32(bytes, 8);
  h.validFlagOffset = Le32(bytes, 12);
  const uint32_t fieldCount = Le32(bytes, 16);
  h.title = FixedText(bytes.subspan(20, kSnapshotTitleBytes));
  if (h.recordSize == 0 || h.recordSize > kSnapshotMaxRecordBytes || h.validFlagOffset >= h.recordSize) {
    return std::nullopt;
  }
  if (fieldCount > kSnapshotMaxFields ||
      uint64_t{fieldCount} * kSnapshotFieldBytes > bytes.size() - kSnapshotHeaderBytes) {
    return std::nullopt;
  }
  for (uint32_t i = 0; i < fieldCount; ++i) {
    const auto d = bytes.subspan(kSnapshotHeaderBytes + i * kSnapshotFieldBytes, kSnapshotFieldBytes);
    SnapshotField field{Le32(d, 0), Le32(d, 4), Le32(d, 8), std::nullopt};
    const uint64_t size = field.kind == 3 ? field.length : 4;
    if (field.kind > 3 || uint64_t{field.offset} + size > h.recordSize) return std::nullopt;
    if (field.kind == 3 && (field.length == 0 || field.length % 12 != 0)) return std::nullopt;
    field.format = ParseFieldFormat(FixedText(d.subspan(12, kSnapshotFormatBytes)), field.kind == 3);
    h.fields.push_back(std::move(field));
  }
  return h;
}

SnapshotText TibornParseSnapshotBufferWithInplaceParser(const SnapshotHeader& header,
                                                        std::span<const uint8_t> records, size_t capacity,
                                                        std::string& text, SnapshotCursor& cursor) {
  if (uint64_t{header.recordCount} * header.recordSize > records.size()) return SnapshotText::Invalid;
  if (!cursor.introduced) {
    const std::string intro =
        header.version < 6 ? std::string(kSnapshotLegend) : "- Tiborn Snapshot - \n" + header.title + "\n";
    if (text.size() + intro.size() > capacity) return SnapshotText::More;
    text += intro;
    cursor.introduced = true;
  }
  for (; cursor.next < header.recordCount; ++cursor.next) {
    const auto record = records.subspan(cursor.next * header.recordSize, header.recordSize);
    if (record[header.validFlagOffset] == 0) continue;
    std::string line;
    for (const auto& field : header.fields) {
      if (field.format) line += FieldText(field, record);
    }
    line += '\n';
    if (text.size() + line.size() > capacity) return SnapshotText::More;
    text += line;
  }
  return SnapshotText::Done;
}

}  // namespace tallvik::nand
