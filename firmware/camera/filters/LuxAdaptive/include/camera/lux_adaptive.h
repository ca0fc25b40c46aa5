// The lux-adaptive controller ("LUX_CTRL" after its channel's name): maps
// the scene's light level, linear or on a log2 scale, to knob values
// 0-255 through five piecewise-linear light-to-knob tables, each with a
// bias on the level or the knob. It has no task: the algorithm control
// that owns it calls it from its own task (its frame path stores the
// frame's lux, its commands set the tables).
#pragma once

#include <cstdint>

#include "camera/lux_scale.h"
#include "yomble/object.h"

enum eLATableID : uint32_t { kLATableColorSat = 0, kLATableSharpness = 1, kLATableDRC = 3, kLATableCount = 5 };
enum eLAOpMode : uint32_t { kLAOpManual = 0, kLAOpAuto = 1 };

// A light-to-knob table: 1 to 8 nodes of increasing light level.
struct sLATable {
  static constexpr uint8_t kNodes = 8;
  uint8_t count;
  uint16_t light[kNodes];
  uint8_t knob[kNodes];
};
static_assert(sizeof(sLATable) == 26, "a table is 26 bytes");

// Types: 1 adds the value to the level, 2 scales the level by value/256,
// 3 adds the value (signed) to the knob, 4 scales the knob by value/256.
struct sLATableBias {
  uint32_t type;
  uint16_t value;
};
static_assert(sizeof(sLATableBias) == 8, "a bias is 8 bytes");

class CLuxAdaptiveController : public CObject {
 public:
  struct sOpMode {
    uint32_t mode;  // eLAOpMode: 1 evaluates the table, else the manual level
    uint8_t manualLevel;
  };

  CLuxAdaptiveController(char const* name, CObject* parent);

  void SetLuxScale(eLuxScale scale) { luxScale = scale; }
  void GetLuxScale(eLuxScale* scale) const {
    if (scale) *scale = luxScale;
  }
  void SetLuxLevel(uint16_t lux);
  void GetLuxLevel(uint16_t& lux) const { lux = luxLevel; }
  // 0, or -1 (nothing stored or copied) for a table id of 5 or more, a
  // null record, or (setting) a node count outside 1-8.
  int SetLATable(eLATableID id, sLATable const* table);
  int GetLATable(eLATableID id, sLATable* table) const;
  int SetLABias(eLATableID id, sLATableBias const* bias);
  int GetLABias(eLATableID id, sLATableBias* bias) const;
  // The table's knob at the current level; an unknown table gives the
  // default manual level.
  uint8_t CalculateKnobFromCurrentLux(eLATableID id);
  // The operating mode of a table (null past the last); written directly
  // by the algorithm control.
  sOpMode* OpMode(eLATableID id) { return id < kLATableCount ? &modes[id] : nullptr; }

  // log2(x) in 4.4 fixed point: the integer part capped at 15, the
  // fraction at 15 (it never carries).
  static uint8_t EstimateLog2(uint32_t x);

  using CObject::Info;
  int Info() const override;

  static constexpr uint8_t kDefaultManualLevel = 128;

 private:
  sOpMode modes[kLATableCount];
  sLATable tables[kLATableCount] = {};
  sLATableBias biases[kLATableCount] = {};
  eLuxScale luxScale = kLuxScaleLog2;
  uint16_t luxLevel = 0;
};
