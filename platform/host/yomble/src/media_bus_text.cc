/*
 * Turns one media bus message into a line of text. The bytes are decoded and checked first, and
 * the text is then built from the decoded Message; a failed decode gives a line with the reason
 * and the size instead. The command and the answer flag choose the body, and a shared tail closes
 * the line with the request id and either the status of an answer or the sequence number of a
 * request.
 */
#include "host/yomble/media_bus_text.h"

#include "text_format.h"
#include "yomble/rtxc/media_bus_format.h"

namespace host::yomble {

using namespace mediabus;

namespace {

char const* StatusName(uint16_t status) {
  switch (status) {
    case kDone: return "done";
    case kNoRoom: return "no room";
    case kNotFound: return "not found";
  }
  return "unknown status";
}

}  // namespace

std::string DescribeMediaBusMessage(uint8_t const* bytes, size_t size) {
  Message m;
  // Clamped before it is narrowed to 32 bits: a size of 2^32 + 8 reaches the decoder as
  // kMaxMessage, not as 8.
  Decoded const d = DecodeMessage(bytes, size > kMaxMessage ? kMaxMessage : static_cast<uint32_t>(size), &m);
  if (d != Decoded::kOk) return Format("malformed (%s), %zu bytes", DecodedName(d), size);
  sCDMediaBusManagerEndPointHeader const& h = m.header;
  std::string const id = h.requestId == kNoAnswer ? std::string("no answer wanted")
                                                  : Format("request %u", static_cast<unsigned>(h.requestId));
  std::string const tail = h.answer ? Format(" (%s, %s)", id.c_str(), StatusName(h.status))
                                    : Format(" (%s, seq %u)", id.c_str(), h.sequence);
  std::string text;
  if (h.command == kPing) {
    text = h.answer ? "ping answer " : "ping ";
    // Quoted text is appended outside Format, whose 160-byte buffer would cut it short.
    text += Quoted(m.ping.text, kTextSize);
  } else if (h.command != kBufMsg) {
    text = Format("%s%s handle %#x size %#llx", h.command == kRemap ? "remap" : "unmap", h.answer ? " answer" : "",
                  m.remap.handle, static_cast<unsigned long long>(m.remap.size));
  } else if (h.answer) {
    text = "buffer message answer";
  }
  // Still empty here means a buffer message that is a request; the branches above fill in the text
  // for the rest.
  if (!text.empty()) {
    text += tail;
    return text;
  }
  text = Format("buffer message to SAP %u, %u buffer(s)", m.bufMsg.sapId, m.bufMsg.count);
  for (uint32_t k = 0; k < m.bufMsg.count; ++k)
    text += Format(" [%s %#x offset %#llx size %#llx]",
                   (m.bufMsg.handle[k] & kPeerOwned) == kPeerOwned ? "receiver's" : "handle",
                   m.bufMsg.handle[k] & kIndexMask, static_cast<unsigned long long>(m.bufMsg.offset[k]),
                   static_cast<unsigned long long>(m.bufMsg.size[k]));
  text += Format(", payload %u bytes", m.payloadLength);
  if (m.payloadLength) {
    text += ' ';
    text += Quoted(reinterpret_cast<char const*>(m.payload), m.payloadLength);
  }
  text += tail;
  return text;
}

}  // namespace host::yomble
