// The host metadata the image writes beside every frame, as the host
// driver reads it (ReadHostMeta): any bytes of any length. The reader
// reads nothing past the buffer (the input is copied into a buffer of its
// own size, which AddressSanitizer watches); what it accepts has the
// layout's version and at most the table's sections; a section it reports
// found lies, fields included, inside the buffer and past the header; and
// the line DescribeHostMeta makes of it stays within its text.
//
// Input: the metadata buffer itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/camera/host_meta.h"

namespace {

constexpr size_t kHeaderSize = 268, kOffsetsAt = 20;

// Whether section `n` with `need` bytes of fields lies inside the buffer.
bool Inside(const std::vector<uint8_t>& b, uint32_t n, size_t need) {
  uint32_t offset;
  std::memcpy(&offset, b.data() + kOffsetsAt + 4 * n, 4);
  return offset >= kHeaderSize && offset <= b.size() && b.size() - offset >= need;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> buffer(data, data + size);
  host::camera::HostMeta m;
  if (!host::camera::ReadHostMeta(buffer.data(), buffer.size(), &m)) return 0;
  Check(size >= kHeaderSize);
  Check(m.version == 0x0A03 && m.sections <= 62);
  if (m.main) Check(m.sections > 0 && Inside(buffer, 0, 460));
  if (m.exposure) Check(m.sections > 2 && Inside(buffer, 2, 10));
  if (m.whiteBalance) Check(m.sections > 4 && Inside(buffer, 4, 18));
  Check(host::camera::DescribeHostMeta(m).size() < 200);
  return 0;
}
