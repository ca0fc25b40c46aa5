// The host's commands to the media-bus test image on its "IO" channel, and
// where the simulated host puts what two such images share. Shared by the
// image and the host driver's side.
//
// A command record is u32 words: +0 the command, +4 the result the image
// writes back (0 done, 0xFFFFFFFF refused), then its arguments. The
// endpoint set and unset are the camera's host commands; the others drive
// the image's media-bus user and its framework services (the host frames
// pool and the dump bundle).
#pragma once

#include <cstdint>

namespace yomble::mbus {

// Physical address of the memory the host shares between two images (each
// image maps it there, next to its own shared region): the rings and every
// block the host grants them.
inline constexpr uint64_t kPeerMemoryBase = 0x03000000;
inline constexpr uint64_t kPeerMemorySize = 0x00400000;

// Doorbells over the host link. Host -> image: RING_DOORBELL g < 4 is the
// channel group's IPI; kLineDoorbell + L raises the image's external line L
// (held until its firmware clears it). Image -> host: a store to doorbell
// register i arrives as DOORBELL kRegisterDoorbell + i.
inline constexpr uint32_t kLineDoorbell = 0x100;
inline constexpr uint32_t kRegisterDoorbell = 0x1000;

// What the camera image passes with every endpoint: the read ring's
// interrupt and its acknowledgement register.
inline constexpr uint32_t kReadLine = 0x66;
inline constexpr uint64_t kReadAckAddress = 0x22B40098Cull;
inline constexpr uint32_t kReadAckValue = 0x40;

inline constexpr uint32_t kRecordSize = 256;
inline constexpr uint32_t kTextOffset = 128;  // payload texts in records
inline constexpr uint32_t kTextMax = 128;

enum Command : uint32_t {
  // +8 read ring, +12 its length, +16 write ring, +20 its length, +24/+28
  // doorbell address (low, high), +32 doorbell value.
  kEndpointSet = 0x300A,
  kEndpointUnset = 0x300B,
  kRegisterSap = 0x7001,  // +8 SAP id
  // +8 count, +12 size: buffers allocated and announced to the peer.
  kAllocate = 0x7002,
  kPing = 0x7003,
  // +8 SAP, +12 local record, +16 offset, +20 size, +24 fill byte, +28
  // payload length, payload text at kTextOffset: the bytes are filled and
  // the buffer sent.
  kSend = 0x7004,
  // +8 SAP, +24 fill byte, +28 payload length, text at kTextOffset: the
  // last buffer received is refilled and passed back by its reference.
  kPassBack = 0x7005,
  // Answer: +8 buffer messages received, +12 last SAP, +16 its buffer
  // count, +20 size of its first buffer, +24 that buffer's byte when every
  // byte is the same (else 0x100), +28 payload length, text at kTextOffset;
  // +32 acked, +36 processed, +40 failed, +44 dropped, +48 requests
  // outstanding, +52 endpoint state, +56 buffers held.
  kReport = 0x7006,
  kFreeAll = 0x7007,  // every buffer withdrawn from the peer and freed
  // +8 pool id, +12 bytes, +16 fill byte: a frame in the next host buffer
  // of the pool, released at once. Answer: +20 the buffer's address, +24
  // the pool's buffers in flight with the host after it.
  kFrame = 0x7008,
  // +8 buffer count (1 ... 8) of the frames pool, +12 pin, +28 user data
  // length (<= 52), the data at kTextOffset: that many host buffers given
  // back in one give. Answer: +16 the first buffer's address.
  kGiveFrames = 0x7009,
  // Answer: +8 the dump bundle's block, +12 its size.
  kDump = 0x700A,
  // +8 SAP, +12 first local record, +16 buffer count (1 ... 8, consecutive
  // records), +28 payload length, the payload's bytes at kTextOffset: the
  // buffers sent as they are (nothing filled). Answer: +20 the first
  // buffer's address.
  kSendBuffers = 0x700B,
};

// The pools of the image's buffer exchange, named by the pool id of the
// "BUF_H2T" buffers for them, each buffer kFrameSize bytes: the frames
// pool delivers what is released back to the host, the other puts it back
// into the pool.
inline constexpr uint32_t kFramesPoolId = 5;
inline constexpr uint32_t kRecyclePoolId = 6;
inline constexpr uint32_t kFrameSize = 256;

}  // namespace yomble::mbus
