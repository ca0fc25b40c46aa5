// The main-flash output's restore sequence: three exposures the capture
// applies in turn, the preflash's, the main flash's and the flash-off
// one, so the frames after the flash come back to the scene's exposure
// without waiting for the next decision.
#include "camera/ae_engine.h"

namespace {

// One bracket entry of the sequence: flag 101, its index, first and last,
// ratio 1.0 (8.8), no second exposure counted.
void SequenceEntry(EITUpdateParams* e, uint16_t flags, uint8_t index) {
  *e = EITUpdateParams{};
  e->flags = flags;
  e->bracketMode = CAEAFE::kRestoreSequence;
  e->bracketIndex = index;
  e->bracketFirst = index == 0 ? 1 : 0;
  e->bracketLast = index == 2 ? 1 : 0;
  e->bracketRatio = 256;
  e->secondCount = 0;
}

// A snapshot's exposure fields: frame length, exposure, gains, current and
// reference EIT, second exposure.
void FromSnapshot(EITUpdateParams* e, sFlashAEParams const& s) {
  e->vFrameSize = s.vFrameSize, e->exposure = s.exposure;
  e->analogGain = s.analogGain, e->digitalGain = s.digitalGain;
  e->currentEIT = s.currentEIT, e->referenceEIT = s.referenceEIT;
  e->secondExposure = s.secondExposure, e->secondAnalogGain = s.secondAnalogGain;
  e->secondDigitalGain = s.secondDigitalGain, e->secondLines = s.secondLines;
}

}  // namespace

void CAEAFE::AddRestoreParamsForMainFlash(sAEMetaDataExt* ext, sFlashAEParams const* saved) {
  if (!ext) return;
  sAEMetaData const& o = ext->base;
  uint16_t const flags = o.flags, later = static_cast<uint16_t>(o.flags & ~1u);
  EITUpdateParams* l = ext->lists.bracketList;
  SequenceEntry(&l[0], flags, 0);
  FromSnapshot(&l[0], preflashParams);
  l[0].secondRampDown = preflashParams.secondCount > 0 ? 1 : 0;
  SequenceEntry(&l[1], later, 1);
  l[1].vFrameSize = o.vFrameSize, l[1].exposure = o.exposure;
  l[1].analogGain = o.analogGain, l[1].digitalGain = o.digitalGain;
  l[1].currentEIT = o.currentEIT;
  l[1].secondExposure = o.secondExposure, l[1].secondAnalogGain = o.secondAnalogGain;
  l[1].secondDigitalGain = o.secondDigitalGain, l[1].secondLines = o.secondLines;
  SequenceEntry(&l[2], later, 2);
  FromSnapshot(&l[2], saved ? *saved : ambientParams);
  ext->bracketCount = 3;
  ext->bracketingMode = kRestoreSequence;
  ext->bracketOutput = 1;
  ext->bracketRequestFlag = 0;
  ext->cleared8 = 0;
}
