// The pixel engine with any update the channel could fill (crop, tiles and
// tile size, windows, gains and brightness, grid description, mini map),
// any engine tuning of the descriptor (curves, block sizes, switches, the
// combination block), any input layout, region type, spread rule and
// implementation, and input planes of any contents sized by the context's
// own geometry, as the buffers the statistics DMA fills are. Every input
// ends with the sanitizers quiet and nothing written outside the update
// buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pdaf_engine_fixture.h"

namespace {

class Input {
 public:
  Input(uint8_t const* d, size_t n) : p(d), end(d + n) {}
  template <typename T>
  T Take() {
    T v{};
    size_t const n = std::min<size_t>(sizeof v, static_cast<size_t>(end - p));
    std::memcpy(&v, p, n);
    p += n;
    return v;
  }
  void Fill(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = p < end ? *p++ : static_cast<uint8_t>(i * 131u);
  }

 private:
  uint8_t const* p;
  uint8_t const* end;
};

// Bytes a part's planes span for the context's geometry (generous).
size_t PlaneBytes(PDAF::PixelEngine::Context const& c, int part) {
  auto const& p = c.geometry.parts[part];
  size_t const fpc = size_t{16} * p.rowElements * (2 * size_t{p.elementRows} + 2);
  size_t const afe = size_t{p.afeOffset} +
                     (2 * size_t{p.elementRows} + 4) * (size_t{p.afePitchEven} + p.afePitchOdd + 16) +
                     8 * size_t{p.rowElements};
  return (fpc > afe ? fpc : afe) + 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static pdaf_testing::EngineRig* rig = new pdaf_testing::EngineRig;
  Input in(data, size);
  int32_t const id = in.Take<uint8_t>() % 8;
  *rig->descr = *PDAF::SensorDescr::Get(id);
  if (in.Take<uint8_t>() & 1)
    in.Fill(reinterpret_cast<uint8_t*>(&rig->descr->focusTuning.engine), sizeof(PDAF::FocusTuning::Engine));
  int32_t const tx = in.Take<uint8_t>() % 20, ty = in.Take<uint8_t>() % 12;
  PDAF::Update& u = rig->Fill(tx, ty);
  u.crop.x = in.Take<uint8_t>() * 4;
  u.crop.y = in.Take<uint8_t>() * 4;
  u.tileWidth = 16 + in.Take<uint8_t>() % 200;
  u.tileHeight = 16 + in.Take<uint8_t>() % 200;
  u.crop.width = u.tileWidth * tx;
  u.crop.height = u.tileHeight * ty;
  u.windows[0] = u.crop;
  if (in.Take<uint8_t>() & 1) u.windows[1] = {u.crop.x + u.crop.width / 2, u.crop.y, u.crop.width / 2, u.crop.height};
  u.window2[0] = u.windows[0];
  u.window2[1] = u.windows[1];
  u.gainA = in.Take<float>(), u.gainB = in.Take<float>(), u.gainC = in.Take<float>();
  u.noiseParamA = in.Take<float>(), u.noiseParamB = in.Take<float>();
  u.gainErrorInput0 = in.Take<float>(), u.gainErrorInput1 = in.Take<float>();
  u.brightness = in.Take<uint16_t>();
  u.imbalanceDisabled = in.Take<uint8_t>();
  u.lensPosition = in.Take<uint16_t>();
  u.tiledArea = u.crop;
  u.gridArea = {u.crop.x, u.crop.y, in.Take<uint16_t>(), in.Take<uint16_t>()};
  u.gridCols = in.Take<uint8_t>(), u.gridRows = in.Take<uint8_t>();
  u.gridPitch = static_cast<uint16_t>(2 * u.gridCols);
  u.gridOffset = in.Take<int16_t>(), u.gridScale = in.Take<uint16_t>();
  u.maxTilesX = in.Take<uint8_t>() % 20, u.maxTilesY = in.Take<uint8_t>() % 20;
  PDAF::MiniMap& m = *rig->miniMap;
  m.width = in.Take<uint8_t>() % 80, m.height = in.Take<uint8_t>() % 80, m.stride = m.width;
  m.rect = {0, 0, in.Take<uint16_t>(), in.Take<uint16_t>()};
  m.param0 = in.Take<uint8_t>(), m.param1 = in.Take<uint8_t>();
  in.Fill(m.cells, 256);
  uint32_t const type = in.Take<uint8_t>() % 6;
  uint8_t const flags = in.Take<uint8_t>();
  bool const ok =
      PDAF::UpdateSetup(rig->sensor, type, in.Take<uint8_t>(), flags & 1, in.Take<uint8_t>(), m, *rig->buffer);
  PDAF::PixelEngine::Context& c = rig->buffer->context;
  c.engineImpl = flags >> 1 & 1;
  if (ok) {
    // Planes sized for the context's own geometry (layout 4: the grid).
    size_t const bytes = type == 4 ? size_t{u.gridPitch} * (static_cast<size_t>(u.gridRows) + 1) + 64
                                   : (PlaneBytes(c, 0) > PlaneBytes(c, 1) ? PlaneBytes(c, 0) : PlaneBytes(c, 1));
    if (bytes > (64u << 20)) return 0;
    std::vector<uint8_t> planes[4];
    for (auto& pl : planes) {
      pl.resize(bytes);
      in.Fill(pl.data(), bytes < 4096 ? bytes : 4096);
      for (size_t i = 4096; i < bytes; i += 4096)
        std::memcpy(pl.data() + i, pl.data(), bytes - i < 4096 ? bytes - i : 4096);
    }
    PDAF::PixelEngine::Process_x1(planes[0].data(), &c);
    PDAF::PixelEngine::Process_x2(planes[0].data(), planes[1].data(), &c);
    PDAF::PixelEngine::Process_x4(planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(), &c);
  }
  if (!rig->GuardsIntact()) std::abort();
  return 0;
}
