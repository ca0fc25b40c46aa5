// The capture's own properties.
#include "camera/ic_properties.h"

#include "camera/ic_meta_sections.h"
#include "yomble/logger.h"

namespace {

// The plain r/w words, by their slot; flags are stored as 0 or 1.
struct sWordRow {
  uint32_t property;
  bool flag;
};
constexpr sWordRow kWords[] = {
    {0x0503, false}, {0x0507, true},  {0x0521, false}, {0x0530, false}, {0x053A, false}, {0x053B, false},
    {0x053C, true},  {0x053F, true},  {0x0542, false}, {0x0543, true},  {0x0551, false}, {0x0571, false},
    {0x0572, true},  {0x0573, false}, {0x0574, false}, {0x05A0, false}, {0x05A3, false}, {0x05C1, false},
    {0x05C2, false}, {0x05A1, false}, {0x05A4, false}, {0x05C0, true},
};
constexpr unsigned long kCompanion053C = 22, kFlag050C = 23, kFlag0528 = 24;

}  // namespace

uint32_t* CICProperties::Word(uint32_t property) {
  for (unsigned long i = 0; i < sizeof kWords / sizeof kWords[0]; ++i)
    if (kWords[i].property == property) return &words[i];
  return nullptr;
}

int CICProperties::Access(uint32_t property, uint32_t* value, bool write) {
  if (!value) return -1;
  uint32_t v = *value;
  auto answer = [&](uint32_t x) {
    if (!write) *value = x;
    return 0;
  };
  switch (property) {
    case 0x0500:
      if (write) streamControl = v;
      return answer(streamControl);
    case 0x0502:
      if (!sections || v >= CICHostMetaSections::kSections) return answer(0);
      if (write) {
        sections->Toggle(v);
        return 0;
      }
      *value = sections->EnabledGet(v);
      return 0;
    case 0x0509:
      if (write) {
        skipInterval = secondSkipInterval = v;
        skipCounter = 0;
      }
      return answer(skipInterval);
    case 0x050C:
      words[kFlag050C] = v != 0;  // on read and write alike
      return answer(words[kFlag050C]);
    case 0x050E:
      if (sections) sections->Layout();
      return answer(0);
    case 0x0526:
      CLogger::Print("No Gel Detection threshold changed to %d um\n", static_cast<int>(v));
      if (write) noGelThreshold = v;
      return answer(0);
    case 0x0527:
      CLogger::Print("No gel Detection #frame changed to %d \n", static_cast<int>(v));
      if (write) noGelFrames = v;
      return answer(0);
    case 0x0528:
      if (write) words[kFlag0528] = v != 0;
      return answer(0);
    case 0x0533: case 0x0534: case 0x0535: case 0x0536: case 0x0538: case 0x0544: case 0x0545:
      CLogger::Print("ERR: Property not supported: 0x%x\n", property);
      return answer(0);
    case 0x0580:
      if (write) {
        if (v == 0) {
          if (projectorState != 0) projectorState = 1;
        } else if (projectorState != 2) {
          projectorState = 3;
        }
        return 0;
      }
      return answer(projectorState);
    case 0x0599:
      if (write) {
        // A bus the board does not have is refused; the dummy bus is not a bus index.
        if (v != kDummyBus && v >= busCount) return -1;
        bus = v;
        return 0;
      }
      return answer(bus);
    default:
      break;
  }
  uint32_t* word = Word(property);
  if (!word) return answer(0);  // no effect
  if (write) {
    uint32_t stored = v;
    if (property == 0x0530 && v == 0) stored = 1;
    if (property == 0x05A3) stored = v + 1020;
    for (auto const& row : kWords)
      if (row.property == property && row.flag) stored = v != 0;
    *word = stored;
    if (property == 0x053C && stored == 0) words[kCompanion053C] = 0;
    return 0;
  }
  *value = property == 0x05A3 ? *word - 1020 : *word;
  return 0;
}
