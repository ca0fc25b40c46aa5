// The framework services a test image serves its host beside its own
// work: the debug agent on "DEBUG", the synchronous dynamic buffer-pool
// manager on "BUF_H2T" / "BUF_T2H" with one pool of host frames, and a dump
// bundle with one register bank written. Both the in-process services demo
// and the media-bus image in its own process start them here.
//
// The host drives the frames pool with the records of
// yomble/rtxc/media_bus_commands.h (kFrame, kGiveFrames, kDump), handled by
// FrameworkServicesCommand in the image's IO controller.
#pragma once

#include <cstdint>

#include "yomble/rtxc/media_bus_commands.h"

class CBundle;
class CBufferPoolDynamic;
class CBufferPoolDynamicManagerSynch;
class CEnvironment;

struct sFrameworkServices {
  CBundle* bundle;
  CBufferPoolDynamicManagerSynch* manager;
  // Pool kFramesPoolId: host buffers of kFrameSize bytes, delivered back
  // to the host once released.
  CBufferPoolDynamic* frames;
  // Pool kRecyclePoolId (when asked for): the same, put back into the pool
  // once released.
  CBufferPoolDynamic* recycled;
};

// Starts the services under `env`; the frames pool takes at most `frames`
// host buffers, the recycling pool `recycled` (none when 0).
sFrameworkServices FrameworkServicesStart(CEnvironment* env, unsigned long frames, unsigned long recycled);

// Carries out one host command record on the services; the result word
// (0, or 0xFFFFFFFF refused). False when the command is not one of theirs.
bool FrameworkServicesCommand(sFrameworkServices const& services, uint32_t* words, uint32_t* result);
