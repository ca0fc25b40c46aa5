// The statistics configuration facade: each operation to the targets its
// shape names.
#include "camera/algo_control_festat.h"

#include "algo_control_log.h"

namespace {

constexpr uint32_t kSetterCount = 64, kGetterFirst = 100, kGetterCount = 11, kOwnFirst = 200, kOwnCount = 5;

}  // namespace

void CAlgoControlFEStat::InitHandle(IStatConfigTarget* primary, IStatConfigTarget* secondary,
                                    IStatConfigTarget* feStat, uint32_t channel, uint32_t feIndex) {
  mPrimary = primary;
  mSecondary = secondary;
  mFEStat = feStat;
  mChannel = channel;
  mFEIndex = feIndex;
}

CAlgoControlFEStat::eShape CAlgoControlFEStat::ShapeOf(uint32_t op) {
  if (op < kSetterCount) return kSetter;
  if (op >= kGetterFirst && op < kGetterFirst + kGetterCount) return kGetter;
  if (op >= kOwnFirst && op < kOwnFirst + kOwnCount) return kFilterOnly;
  return kUnknown;
}

uint32_t CAlgoControlFEStat::Call(uint32_t op, void const* args, uint32_t length, void* out) {
  uint8_t const fe = static_cast<uint8_t>(mFEIndex);
  switch (ShapeOf(op)) {
    case kSetter: {
      uint32_t status = 0;
      if (mPrimary) status = mPrimary->StatConfig(op, mChannel, fe, args, length, out);
      if (mSecondary) status |= mSecondary->StatConfig(op, mChannel, fe, args, length, out);
      if (mFEStat) status |= mFEStat->StatConfig(op, mChannel, fe, args, length, out);
      return status;
    }
    case kGetter:
      if (mFEStat) return mFEStat->StatConfig(op, mChannel, fe, args, length, out);
      if (mPrimary) return mPrimary->StatConfig(op, mChannel, fe, args, length, out);
      return kNoAnswer;
    case kFilterOnly:
      return mFEStat ? mFEStat->StatConfig(op, mChannel, fe, args, length, out) : 0;
    default:
      ALGO_ERR("%s: statistics operation %u unknown, refused", Name(), op);
      return kAlgoControlRefused;
  }
}
