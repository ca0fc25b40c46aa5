#pragma once

#include <cstdint>

namespace host::camera {

// The register block through which the host sets up the peer inside the
// camera image (READ_REGISTER / WRITE_REGISTER over the host link; the
// firmware does not see it). Offsets from kBase, 32-bit registers:
//   +0x10 e (e = 0, 1, 2): endpoint e's ring towards the camera (address,
//   length), then the camera's ring towards the hub (address, length);
//   the addresses are physical, in the shared memory the host lends;
//   kControl: kLayOut lays out every endpoint with a ring towards the
//   camera (a ring outside the image's memory, shorter than 256 bytes or
//   not whole 64-byte lines refuses the whole command, nothing changed);
//   kForget drops every ring; reads the last command's
//   result (0 done, 1 refused);
//   kPeriod: the sample period in microseconds (5000 at start);
//   kSamples: that many samples, the first one period after the write (0
//   stops those still due);
//   kScript: the next reply: kReplyLost, kReplyLate, or a status << 8;
//   kSequence: the next sample's sequence number (16 bits);
//   kVersion: 6 or 7 (at start), the version of endpoint 0's ring towards
//   the camera at the next lay-out (6: an older hub's ring format and
//   packets, with their checksum; another value refuses the lay-out);
//   kBadChecksums: that many of the next version-6 packets go with a wrong
//   checksum;
//   kLose: that many of the next samples lost (their sequence numbers
//   pass, nothing is sent);
//   kSent, kSeen, kReplied: samples sent, requests read, replies sent;
//   kRateSet: the last rate the camera set; kRate: the rate a get answers;
//   kDrained: bit e set when the camera has read everything on endpoint
//   e's ring towards it;
//   kRotation: the rate (microradians a second, signed) at which the hub
//   turns about its X axis from the next sample on (0 holds the attitude);
//   kAngle: the angle it has turned (microradians, signed; read only).
// The camera's writers ring the hub on doorbell register kDoorbell; the
// peer reads its rings kServeUs after each ring.
struct MotionHubBlock {
  static constexpr uint64_t kBase = 0x22BAB0000ull, kSize = 0x100;
  static constexpr uint32_t kRings = 0x10, kControl = 0x40, kPeriod = 0x44, kSamples = 0x48, kScript = 0x4C;
  static constexpr uint32_t kSent = 0x50, kSeen = 0x54, kReplied = 0x58, kRateSet = 0x5C, kRate = 0x60,
                            kDrained = 0x64, kSequence = 0x68, kLose = 0x6C,
                            kVersion = 0x70, kBadChecksums = 0x74, kRotation = 0x78, kAngle = 0x7C;
  static constexpr uint32_t kLayOut = 1, kForget = 2;
  static constexpr uint32_t kReplyLost = 1, kReplyLate = 2;
  static constexpr uint32_t kDoorbell = 3;
  static constexpr uint64_t kServeUs = 100;
};

}  // namespace host::camera
