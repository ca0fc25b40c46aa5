// Spot databases of any content through pattern detection: the load and,
// when it is taken, a detection on small fixed images.
#include <cstdint>
#include <cstring>
#include <vector>

#include "pde/probing_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static ProbingPatternDetection ppd;
  static std::vector<uint8_t> cal = [] {
    std::vector<uint8_t> c(13128, 0);
    double const one = 1.0, f = 500.0, d = 500.0, t = 50.0;
    std::memcpy(c.data() + 0x20, &f, 8);
    std::memcpy(c.data() + 0x2228, &one, 8);
    std::memcpy(c.data() + 0x2230, &f, 8);
    std::memcpy(c.data() + 0x21E0, &d, 8);
    std::memcpy(c.data() + 0x21F8, &one, 8);
    for (int k : {0, 4, 8}) std::memcpy(c.data() + 0x32D0 + 8 * k, &one, 8);
    std::memcpy(c.data() + 0x3318, &t, 8);
    return c;
  }();
  static std::vector<uint16_t> ir(96 * 96, 2400), dx(48 * 48, 1616), dy(48 * 48, 16);
  std::vector<uint8_t> file(data, data + size);  // the file as the host leaves it
  ppd.setPceCalib(cal.data(), uint32_t(cal.size()));
  if (!ppd.setSpotDB(file.data(), uint32_t(file.size()))) return 0;
  Image const irImage{reinterpret_cast<uintptr_t>(ir.data()), 96, 96, 192};
  Image const dxImage{reinterpret_cast<uintptr_t>(dx.data()), 48, 48, 96};
  Image const dyImage{reinterpret_cast<uintptr_t>(dy.data()), 48, 48, 96};
  for (uint32_t pattern = 0; pattern < 4; ++pattern)
    for (uint32_t probing = 0; probing < 2; ++probing) {
      int result = 0;
      FaceRoi face{};
      face.kind = size > 0 ? data[0] % 3 : 0;
      face.x = 10, face.y = 10, face.width = 40, face.height = 40;
      ppd.detect(irImage, nullptr, pattern, size > 1 ? data[1] % 3 : 0, probing, dxImage, dyImage, face, &result);
    }
  return 0;
}
