#include "camera/fakes/time_machine_out.h"

#include <cstdio>
#include <cstring>

namespace camera::fakes {

TimeMachineOut::TimeMachineOut(unsigned long n, unsigned long f)
    : channels(n < kMaxChannels ? n : kMaxChannels), frames(f) {
  for (unsigned long ch = 0; ch < channels; ++ch) {
    char name[CObject::kNameSize];
    std::snprintf(name, sizeof name, "TimeMachineOut%02u", static_cast<unsigned>(ch % 100));
    pipes[ch] = new CPipe(name, nullptr, 16);
  }
  uint32_t const align[1] = {64}, stride[1] = {0};
  uint32_t const imageSize[1] = {256}, metaSize[1] = {sizeof(sMetaData)};
  // Up to seven image-like slots a frame (the metadata has its own store).
  images = new CBufferPoolStatic("TMImages", nullptr, frames * 7, 1, imageSize, align, stride);
  metas = new CBufferPoolStatic("TMMeta", nullptr, frames, 1, metaSize, align, stride);
}

TimeMachineOut::~TimeMachineOut() {
  for (CPipe* p : pipes) delete p;
  delete images;
  delete metas;
}

unsigned long TimeMachineOut::Outstanding() const {
  return images->Capacity() - images->BufferInPoolGet() + metas->Capacity() - metas->BufferInPoolGet();
}

unsigned int TimeMachineOut::Post(unsigned long ch, sAlgoFrameMeta const& meta, sFrameExtraInfo const& extra,
                                  uint32_t slots) {
  if (ch >= channels) return 0xFFFFFFFF;
  yombleMsg msg{};
  msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof(sFrameExtraInfo));
  msg.ref.count = kSlots;
  slots |= 1u << 0 | 1u << 2;  // image and companion
  bool ok = true;
  for (unsigned i = 0; i < kSlots; ++i) {
    if (i == 1) {
      msg.ref.buffers[1] = metas->Get(0);
      ok = ok && msg.ref.buffers[1];
    } else if (slots >> i & 1) {
      msg.ref.buffers[i] = images->Get(0);
      ok = ok && msg.ref.buffers[i];
    }
  }
  if (ok) {
    std::memset(msg.ref.buffers[1]->Data(0), 0, sizeof(sMetaData));
    *MetaDataStage<sAlgoFrameMeta>(msg.ref.buffers[1]) = meta;
    std::memcpy(msg.ref.extra, &extra, sizeof extra);
    ok = pipes[ch]->Post(&msg, 0) == 0;
  }
  lastMeta = ok ? msg.ref.buffers[1] : nullptr;
  for (CBuffer* b : msg.ref.buffers)
    if (b) b->Release(false, false);
  return ok ? 0 : 0xFFFFFFFF;
}

}  // namespace camera::fakes
