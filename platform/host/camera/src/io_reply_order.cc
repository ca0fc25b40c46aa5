#include "host/camera/io_reply_order.h"

#include <cstdio>

#include "yomble/rtxc/boot_protocol.h"

namespace host::camera {

namespace {

constexpr uint32_t kOwner = 1;

uint32_t Load(uint8_t const* p) { return __atomic_load_n(reinterpret_cast<uint32_t const*>(p), __ATOMIC_ACQUIRE); }

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%#x", v);
  return b;
}

}  // namespace

void IoReplyOrder::Sent(uint32_t slot, uint32_t address, uint32_t size) {
  answered_.erase(slot);  // the slot is the image's again
  sent_.push_back({slot, address, size});
}

bool IoReplyOrder::Read(uint32_t slot, Words* w) {
  uint8_t const* at = memory_(io_.Row().ring + uint64_t{slot} * ::yomble::boot::kSlotSize, 12);
  if (!at) return false;
  *w = {Load(at), Load(at + 4), Load(at + 8)};
  return true;
}

IoReplyOrder::Step IoReplyOrder::Poll(yomble::SlotMessage* reply, uint32_t* address, uint32_t* size,
                                      std::string* fault) {
  Words w;
  for (auto const& [slot, was] : answered_)
    if (Read(slot, &w) && (w.control != was.control || w.size != was.size || w.argument != was.argument)) {
      *fault = "IO slot " + std::to_string(slot) + " was answered a second time";
      return Step::kFault;
    }
  if (sent_.empty()) return Step::kWaiting;
  Record const oldest = sent_.front();
  auto const answered = [&](uint32_t slot) { return Read(slot, &w) && (w.control & kOwner) == kOwner; };
  if (!answered(oldest.slot)) {
    // The image may answer the oldest slot and later ones between these
    // reads: a later reply is out of order only if the oldest slot is still
    // unanswered when looked at again after it (the image answers in slot
    // order, so its reply to the oldest would be seen by then).
    size_t k = 1;
    while (k < sent_.size() && !answered(sent_[k].slot)) ++k;
    if (k == sent_.size()) return Step::kWaiting;
    if (!answered(oldest.slot)) {
      *fault = "IO slot " + std::to_string(sent_[k].slot) + " was answered before slot " + std::to_string(oldest.slot);
      return Step::kFault;
    }
  }
  if (!io_.Reply(reply)) return Step::kWaiting;
  sent_.pop_front();
  Read(oldest.slot, &w);
  answered_[oldest.slot] = w;
  *address = oldest.address;
  *size = oldest.size;
  if (reply->address != oldest.address) {
    *fault = "IO slot " + std::to_string(oldest.slot) + ": the reply came at " + Hex(reply->address) +
             ", not in place at " + Hex(oldest.address);
    return Step::kFault;
  }
  return Step::kReply;
}

}  // namespace host::camera
