// The module's focus recalibration from the host: a byte record in one of
// two layouts (by the image sensor's project), kept by the lens control
// driver and applied to the focus actuator by its type.
#pragma once

#include <cstddef>
#include <cstdint>

class CAutoFocusDevice;
class COisDevice;

class CApsRecalibration {
 public:
  enum eLayout { kNone = 0, kA = 1, kB = 2 };
  // The last bytes each layout reads: a record must hold at least this
  // many.
  static constexpr size_t kSizeA = 25, kSizeB = 50;

  struct sValues {
    int16_t rawE, rawW, dac;
    uint8_t type;
    float temperature, spare, oisX, oisY;
    uint32_t focusOffset;
  };

  static eLayout Layout(uint32_t project, uint32_t version);
  // Parses a record of `size` bytes: 0; 1 (nothing kept) for a null record
  // or one shorter than its layout reads. A project of neither layout
  // keeps the stored values (0).
  int Parse(uint8_t const* record, size_t size, uint32_t project, uint32_t version);
  // The stored values to a focus actuator with a position system, by type
  // (0, 2, 6 and above 8 do nothing); the stabiliser, when there is one,
  // places the OIS position for type 7.
  void Apply(CAutoFocusDevice* af, COisDevice* ois, uint32_t project, uint32_t version) const;
  sValues const& Values() const { return v; }

 private:
  sValues v{};
};
