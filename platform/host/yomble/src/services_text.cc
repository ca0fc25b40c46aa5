/*
 * Describes buffer exchange blocks and debug-agent records as text. DescribeExchangeBlock copies
 * the whole block and checks its counts before it walks the descriptors. DescribeDebugRecord reads
 * fields by offset, as the command id requires, and falls back to the id and status alone when the
 * record is too short for them. Fields are copied out with memcpy, so the input needs no
 * alignment.
 */
#include "host/yomble/services_text.h"

#include <cstring>
#include <string_view>

#include "text_format.h"
#include "yomble/rtxc/buffer_exchange_format.h"

namespace host::yomble {

using namespace bufexchange;

namespace {

uint32_t Get32(uint8_t const* bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes + at, 4);
  return v;
}

std::string Buffer(yombleInterProcBuffDescr const& d) {
  std::string text = Format("pool %u tag %#llx", d.poolId, static_cast<unsigned long long>(d.tag));
  // The plane count is not checked by DescribeExchangeBlock, so the loop has its own bound of
  // kMaxPlanes.
  for (uint32_t p = 0; p < d.planes && p < kMaxPlanes; ++p) {
    text += Format(" plane %#x", d.address[p]);
    if (d.planeWord[p] & kPayloadMask) text += Format(" (%u bytes)", d.planeWord[p] & kPayloadMask);
    if (d.planeWord[p] & kCleaned) text += " cleaned";
  }
  return text;
}

// Debug-agent records: +4 command id, +6 status, fields from +12.
constexpr size_t kDebugHeader = 12;
constexpr size_t kNameSize = 32;

char const* DebugStatusName(uint16_t status) {
  switch (status) {
    case 0: return "done";
    case 1: return "refused";
    case 2: return "unknown command";
  }
  return "unknown status";
}

// An object's fields at `at`: name[32], level, children.
std::string Object(uint8_t const* bytes, size_t at) {
  // Reads 40 bytes from `at`, and the caller must have checked that they are there. A name that
  // fills all 32 bytes needs no ending zero, since Quoted stops at the length.
  return "name " + Quoted(reinterpret_cast<char const*>(bytes + at), kNameSize) +
         Format(", level %u, %u children", Get32(bytes, at + 32), Get32(bytes, at + 36));
}

// The first line of the text area at `at` (a size, then the area).
std::string TextArea(uint8_t const* bytes, size_t size, size_t at) {
  if (at + 4 > size) return "no text area";
  uint32_t const area = Get32(bytes, at);
  if (area == 0) return "text to the log";
  // at + 4 <= size holds here, so the subtraction cannot wrap. With size 40 and at 16, 20 bytes
  // remain and an area of 21 is refused.
  if (area > size - at - 4) return Format("text area of %u bytes past the record", area);
  char const* text = reinterpret_cast<char const*>(bytes + at + 4);
  // The text may fill the area without an ending zero.
  size_t const length = strnlen(text, area);
  size_t const line = std::string_view(text, length).find('\n');
  return Format("%zu bytes of text, first line ", length) +
         Quoted(text, line == std::string_view::npos ? length : line);
}

}  // namespace

std::string DescribeExchangeBlock(uint8_t const* bytes, size_t size, uint32_t argument) {
  if (!bytes || size < kBlockSize) return Format("malformed (short), %zu bytes", size);
  yombleInterProcBlock block;
  // What is checked below is also what is printed, as both use this copy.
  std::memcpy(&block, bytes, kBlockSize);
  yombleInterProcMsgBuff const& m = block.message;
  if (m.count > kMaxDescriptors) return Format("malformed (%u descriptors)", m.count);
  if (m.userLength > kMaxUser) return Format("malformed (%u bytes of user data)", m.userLength);
  std::string text;
  if (block.kind == kKindDelivery) {
    text = "delivery";
  } else if (block.kind == kKindGive) {
    // The pin number comes from the caller's argument with the kGive bits removed, not from the
    // block.
    text = Format("give pin %u", argument & ~kGive);
  } else if (block.kind == 0) {
    text = "lending";
  } else {
    text = Format("block of kind %u", block.kind);
  }
  text += Format(", %u buffer(s)", m.count);
  for (uint32_t i = 0; i < m.count; ++i)
    text += m.descriptors[i].planes == 0 ? " [empty]" : " [" + Buffer(m.descriptors[i]) + "]";
  if (m.userLength)
    text += Format(", user data %u bytes ", m.userLength) + Quoted(reinterpret_cast<char const*>(m.user), m.userLength);
  return text;
}

std::string DescribeDebugRecord(uint8_t const* bytes, size_t size) {
  if (!bytes || size < kDebugHeader) return Format("malformed (short), %zu bytes", size);
  uint16_t id, status;
  std::memcpy(&id, bytes + 4, 2);
  std::memcpy(&status, bytes + 6, 2);
  std::string text = Format("command %#04x %s", id, DebugStatusName(status));
  // With a status other than 0 the fields are not read.
  if (status != 0) return text;
  switch (id) {
    case 0x04:
    case 0x1B:
      // 56 is the object's offset 16 plus its 40 bytes.
      if (size < 56) break;
      return text + Format(": %s handle %#x, ", id == 0x04 ? "root" : "environment", Get32(bytes, 12)) +
             Object(bytes, 16);
    case 0x07:
      // 64 is offset 24 plus the 40 bytes of the object.
      if (size < 64) break;
      // A child handle of 0 means there is no such child, so the object's fields are left out.
      if (Get32(bytes, 20) == 0) return text + Format(": handle %#x has no child %u", Get32(bytes, 12), Get32(bytes, 16));
      return text + Format(": handle %#x child %u is %#x, ", Get32(bytes, 12), Get32(bytes, 16), Get32(bytes, 20)) +
             Object(bytes, 24);
    case 0x08:
    case 0x09:
    case 0x0A:
      // Enough for the handle and the size word of the text area at 16; TextArea checks the rest.
      if (size < 20) break;
      return text + Format(": handle %#x, ", Get32(bytes, 12)) + TextArea(bytes, size, 16);
  }
  return text;
}

}  // namespace host::yomble
