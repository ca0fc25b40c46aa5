// The host's boot uploads as the secure-boot sensors take them (no bus: the
// upload is only checked and converted): the IMX414's, provisioned or not
// (the key block into the patch), and the VD56G0 B0's and VD56G2MI's (each
// section closed), with the size the host gives. Every input must end with
// the sanitizers quiet, an upload outside its own size refused whole, the
// boot lists inside their buffer and made of the upload's own records, and
// a second upload refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/imx414.h"
#include "camera/vd56g0.h"
#include "yomble/iop_channel.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Imx414 : CImageSensorIMX414 {
  Imx414(bool provisioned) : CImageSensorIMX414("S", nullptr, nullptr, nullptr) { mProvisioned = provisioned; }
  uint16_t const* Buffer() const { return mpBootSeq; }
};
struct B0 : CImageSensorVD56G0B0 {
  B0() : CImageSensorVD56G0B0("S", nullptr, nullptr, nullptr, 0x0B0F) {}
  uint16_t const* Buffer() const { return mBootSeqBuffer; }
};
struct G2 : CImageSensorVD56G2MI {
  G2() : CImageSensorVD56G2MI("S", nullptr, nullptr, nullptr, 0x0B03) {}
  uint16_t const* Buffer() const { return mBootSeqBuffer; }
};

// Whether the upload holds its parts: 32 + the three lengths within `size`.
bool Holds(uint8_t const* u, uint32_t size) {
  if (size < 32 || size > CImageSensor::kBootUploadMax) return false;
  uint64_t total = 32;
  for (int k = 0; k < 3; ++k) {
    uint32_t n;
    std::memcpy(&n, u + 4 + 4 * k, 4);
    if (n > size) return false;
    total += n;
  }
  return total <= size;
}

// A list's pairs lie inside the buffer of `bytes` bytes from `buffer`.
template <typename L>
void Inside(L const& list, uint16_t const* buffer, uint64_t bytes) {
  if (!list.count) return;
  auto const* first = reinterpret_cast<uint8_t const*>(list.pairs);
  auto const* base = reinterpret_cast<uint8_t const*>(buffer);
  Check(first >= base && first + 4ull * list.count <= base + bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (size < 3) return 0;
  // The first byte picks the driver, the next two change the size given.
  uint8_t const which = data[0] % 4;
  int const delta = static_cast<int8_t>(data[1]) * 256 + data[2];
  data += 3;
  size -= 3;
  std::vector<uint8_t> upload(data, data + size);
  upload.resize(upload.size() < 32 ? 32 : upload.size());
  IOProcessorWindowSet(reinterpret_cast<uintptr_t>(upload.data()), upload.size());
  int64_t const given64 = static_cast<int64_t>(size) + (delta % 64 == 0 ? delta : 0);
  uint32_t const given = given64 < 0 ? 0 : static_cast<uint32_t>(given64);
  // Accepted only when inside the window and holding its parts.
  bool const fits = given <= upload.size() && Holds(upload.data(), given);
  std::vector<uint8_t> const before(upload);
  if (which < 2) {
    Imx414 chip(which == 1);
    uint32_t const r = chip.SecureBootSeqSet(upload.data(), given);
    Check((r == 0) == fits);
    Check(upload == before);
    if (r == 0) {
      uint64_t const bytes = uint64_t{given} * 4 / 3 + 320;
      uint32_t total = 0;
      for (uint32_t k = 1; k < 4; ++k) {
        Inside(chip.SlotGet(k), chip.Buffer(), bytes);
        total += chip.SlotGet(k).count;
      }
      Check(chip.BootSeqCountGet() == 4 + total);
      uint32_t cert;
      std::memcpy(&cert, upload.data() + 4, 4);
      Check(chip.SlotGet(1).count == cert / 3);
      for (uint32_t k = 0; k < chip.SlotGet(1).count; ++k)
        Check(chip.SlotGet(1).pairs[2 * k] == (upload[32 + 3 * k] << 8 | upload[33 + 3 * k]));
      Check(chip.SecureBootSeqSet(upload.data(), given) == 1);
    }
  } else {
    auto run = [&](auto& chip) {
      uint32_t const r = chip.SecureBootSeqSet(upload.data(), given);
      Check((r == 0) == fits);
      Check(upload == before);
      if (r != 0) return;
      uint64_t const bytes = uint64_t{given} * 4 / 3 + 64;
      for (uint32_t k = 1; k < 4; ++k) Inside(chip.BootListGet(k), chip.Buffer(), bytes);
      // The certificate and patch always end with their closing command.
      for (uint32_t k = 1; k < 3; ++k) {
        auto const& l = chip.BootListGet(k);
        Check(l.count >= 1 && l.pairs[2 * (l.count - 1)] == 0x0100);
      }
      Check(chip.SecureBootSeqSet(upload.data(), given) == 1);
    };
    if (which == 2) {
      B0 chip;
      run(chip);
    } else {
      G2 chip;
      run(chip);
    }
  }
  IOProcessorWindowSet(0, 0);
  return 0;
}
