// Contact frames from arbitrary bytes through the whole gesture pipeline:
// any contact index, coordinate, touch value, transducer type, button mask,
// child count and time step must be handled without a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "HIDParser.h"
#include "kelvo/foundation/Log.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  template <class T>
  T take() {
    T v{};
    const size_t n = std::min(sizeof(T), size_ - pos_);
    std::memcpy(&v, data_ + pos_, n);
    pos_ += n;
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A coordinate: mostly in range, sometimes any double (NaN, infinities).
double coordinate(Reader& r) {
  const uint8_t kind = r.take<uint8_t>();
  if (kind < 200) return kind / 200.0;
  return r.take<double>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo::hid;
  kelvo::LogSink::clear();  // the sink keeps every line; start each input empty
  Reader r(data, size);
  size_t dispatched = 0;
  wencor::HIDParser parser([&dispatched](const HIDEventRef&) { ++dispatched; }, 600, 1000);
  const uint8_t flags = r.take<uint8_t>();
  parser.setTapToClickEnabled(flags & 1);
  parser.setTwoFingersSecondaryClickEnabled(flags & 2);
  uint64_t timestamp = 24000000;
  for (int frame = 0; frame < 8 && !r.empty(); ++frame) {
    const uint8_t header = r.take<uint8_t>();
    timestamp += (header & 0x80) ? r.take<uint32_t>() : 192000;  // usually 8 ms
    HIDEventRef e = HIDEvent::create(kHIDEventTypeDigitizer, timestamp);
    e->setIntegerValue(kHIDEventFieldDigitizerButtonMask, r.take<int8_t>());
    e->setIntegerValue(kHIDEventFieldDigitizerEventMask, r.take<uint8_t>());
    e->setIntegerValue(kHIDEventFieldDigitizerTouch, header & 1);
    e->setDoubleValue(kHIDEventFieldDigitizerX, coordinate(r));
    e->setDoubleValue(kHIDEventFieldDigitizerY, coordinate(r));
    const int children = (header >> 1) & 0x0F;
    for (int k = 0; k < children && !r.empty(); ++k) {
      const uint8_t what = r.take<uint8_t>();
      if (what == 0xFF) {  // not a contact
        e->appendChild(HIDEvent::scrollEvent(timestamp, 1, 1, 0, 0));
        continue;
      }
      HIDEventRef c = HIDEvent::create(kHIDEventTypeDigitizer, timestamp);
      c->setIntegerValue(kHIDEventFieldDigitizerIndex, (what & 0x80) ? r.take<int64_t>() : (what & 0x0F) - 1);
      c->setIntegerValue(kHIDEventFieldDigitizerTouch, (what & 0x40) ? r.take<int64_t>() : (what >> 4) & 1);
      c->setIntegerValue(kHIDEventFieldDigitizerType, (what & 0x20) ? 3 : 2);
      if (what & 0x10) c->setDoubleValue(kHIDEventFieldDigitizerIndex, r.take<double>());
      c->setDoubleValue(kHIDEventFieldDigitizerX, coordinate(r));
      c->setDoubleValue(kHIDEventFieldDigitizerY, coordinate(r));
      c->setIntegerValue(kHIDEventFieldDigitizerEventMask, r.take<uint8_t>());
      e->appendChild(c);
    }
    parser.handleContactFrame(static_cast<double>(timestamp), e);
  }
  return 0;
}
