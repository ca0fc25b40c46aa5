/*
 * Turns raw 64-bit message payloads into readable text, with a set of decoders chosen by the
 * image's name. The set maps endpoint numbers to a label and a decoder that it owns; link-echo
 * gets two of its own, and other images get the management decoder, with one more for bexlor.
 */
#include "decoders.h"

#include <cstdio>
#include <memory>

#include "host/bexlor.h"
#include "host/management.h"

namespace fwhost {
namespace {

std::string Hex(uint64_t v) {
  char text[24];
  // Zero prints as plain "0", since # adds 0x to nonzero values only.
  snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(v));
  return text;
}

// link-echo's endpoints (platform/host/testimage/README.md).
class UpperDecoder : public host::MessageDecoder {
 public:
  std::string Describe(host::Direction direction, uint64_t payload) const override {
    // The payload is an address on the way to the image and a character count on the way back.
    return direction == host::Direction::kToImage ? "upper-case the text at " + Hex(payload)
                                                  : "done, " + std::to_string(payload) + " characters";
  }
};

class FaultDecoder : public host::MessageDecoder {
 public:
  std::string Describe(host::Direction, uint64_t payload) const override {
    return "read 32 bits at " + Hex(payload);
  }
};

}  // namespace

host::DecoderSet DecodersFor(const std::string& image) {
  host::DecoderSet set;
  if (image == "link-echo") {
    set.Add(1, "upper", std::make_unique<UpperDecoder>());
    set.Add(2, "fault", std::make_unique<FaultDecoder>());
    return set;
  }
  // Nimbra images: the system endpoints.
  set.Add(host::mgmt::kEndpoint, "management", std::make_unique<host::mgmt::Decoder>());
  if (image == "bexlor") set.Add(bexlor::kEndpoint, "bexlor_msg", std::make_unique<host::bexlor::Decoder>());
  return set;
}

}  // namespace fwhost
