// The back-end commands as this generation's set-ups take them: the
// channel's back-end settings copied into the scaler set-up's own fields
// whenever a command changes them.
#include "camera/algo_control_wendo.h"

namespace {

sAlgoRect RectOf(sBTRect const& r) {
  return {static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), r.width, r.height};
}

}  // namespace

void CAlgoControlWendo::BESSettingsChanged(unsigned long ch) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoBESSettings const& b = mChDescr[ch].bes;
  sAlgoWendoCh& w = mW[ch];
  for (unsigned o = 0; o < kAlgoBESOutputs; ++o) {
    w.besOutWidth[o] = b.outW[o];
    w.besOutHeight[o] = b.outH[o];
    w.besOutExtraLines[o] = b.outExtraRows[o];
    w.besOutFormat[o] = b.outFormat[o];
    w.besOutLayout[o] = b.outPack[o];
    w.besOutTileFlag[o] = b.outFlag[o];
    w.besChromaH[o] = b.chromaOffH[o];
    w.besChromaV[o] = b.chromaOffV[o];
    w.outputEnable[o] = b.outEnable[o];
    w.besCrop[o] = w.besScalerCrop[o] = RectOf(b.scalerCrop[o]);
    w.besZoom1xCrop[o] = RectOf(b.zoom1xCrop[o]);
  }
  w.besBothOutputs = b.outBothEnabled;
  w.besSharpness = b.sharpnessKnob;
  w.auxPyrFlag = b.auxPyrEnable;
  w.auxCascade = b.auxSclCascade;
  if (b.gdcStrengthSet) {
    w.tileGDCStrength[0] = b.gdcStrength[0];
    w.tileGDCStrength[1] = b.gdcStrength[1];
  }
  if (b.yuvReplayChanged) {
    w.vioReplayChanged = w.vioReplay != b.yuvReplay || w.vioReplayChanged;
    w.vioReplay = b.yuvReplay;
  }
}
