// The channel command dispatch of the dual-stream controllers as tables:
// one row per command id {id, shortest record, handler}. The shortest
// record is the end of the last field the case reads or writes, so a
// record the host sent too short is refused (-1, an "ERR:" line, nothing
// read past it or written) before the handler runs; a channel past the
// last never reaches a handler either.
#pragma once

#include <cstddef>
#include <cstdint>
#include "camera/channel_commands.h"

struct sDSCChannelInfo;

namespace dsdispatch {

template <class Controller>
struct sCase {
  uint16_t id;
  uint16_t length;
  int (*run)(Controller& m, sDSCChannelInfo* r, uint8_t* q, uint32_t length, uint32_t* disposition);
};

template <class Controller, size_t N>
sCase<Controller> const* Find(sCase<Controller> const (&table)[N], uint16_t id) {
  for (sCase<Controller> const& row : table)
    if (row.id == id) return &row;
  return nullptr;
}

// The record's fields, as the base's channel commands read them.
using channel_commands::Failed;
using channel_commands::Rd16;
using channel_commands::Rd32;
using channel_commands::Rd64;
using channel_commands::Wr16;
using channel_commands::Wr32;

}  // namespace dsdispatch
