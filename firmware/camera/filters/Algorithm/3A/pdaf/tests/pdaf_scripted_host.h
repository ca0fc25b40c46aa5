// The host as a scripted pixel engine for the pool's remote path: every
// tile of the run valid with the defocus that brings the lens to `goal`;
// a non-blocking request completes before the send returns.
#pragma once

#include <cstdint>

#include "camera/pdaf_task.h"

namespace pdaf_testing {

class ScriptedHost : public PDAF::PixelEngine::RemoteClient {
 public:
  PDAF::PixelEngine::TaskPool* pool = nullptr;
  float goal = 130;
  uint16_t lens = 100;
  uint32_t ProcedureMask() const override { return PDAF::PixelEngine::kProcedureMask; }
  uint32_t SendUserRequest(PDAF::PixelEngine::RemoteRequest* r) override {
    uint32_t const ctx = r->entry[r->entries - 1].address;
    for (uint32_t i = 0; i < 3; ++i) {
      auto* b = static_cast<PDAF::PixelEngine::UpdateBuffer*>(pool->task(i).getUpdate(true));
      if (!b || static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&b->context)) != ctx) continue;
      int32_t const tiles = b->update.tilesX * b->update.tilesY;
      for (int32_t t = 0; t < tiles && t < 128; ++t) {
        PDAF::PixelEngine::TileEstimate& e = b->context.output.tiles[t].estimate[0];
        e.flags = PDAF::PixelEngine::kValid, e.count = 40, e.weight = 20000, e.defocus = goal - lens;
      }
    }
    if (r->noWait && r->done) r->done(r, 0);
    return 0;
  }
};

}  // namespace pdaf_testing
