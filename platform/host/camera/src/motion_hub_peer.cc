/*
 * Plays the hub's side of three ring-buffer endpoints shared with the camera. Endpoint must attach
 * the rings first; Run then drives everything from the caller's clock, sending the motion samples
 * that are due and afterwards serving the requests waiting in the rings. Samples and answers both
 * leave through Send, which frames them for the endpoint's version. Scripted replies, lost samples
 * and spoiled checksums let the caller imitate a misbehaving hub.
 */
#include "host/camera/motion_hub_peer.h"

#include <cmath>
#include <cstring>

#include "target/crc16.h"

namespace host::camera {

namespace {

constexpr uint32_t kHeader = 40, kV6Header = 8;

void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint16_t Get16(uint8_t const* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t Get32(uint8_t const* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void PutF(uint8_t* p, float f) { std::memcpy(p, &f, 4); }

}  // namespace

bool MotionHubPeer::Endpoint(uint32_t e, uint8_t* toCamera, size_t toLength, uint8_t* fromCamera, size_t fromLength,
                             bool layOutFromCamera, uint32_t version) {
  if (e >= 3 || !toCamera || (version != 6 && version != 7) ||
      !host::yomble::RingInitialise(toCamera, toLength, version))
    return false;
  // The outgoing ring is always laid out afresh, but this one only on request; otherwise its
  // present contents are kept. Without it the endpoint can send but serves no requests.
  if (fromCamera && layOutFromCamera && !host::yomble::RingInitialise(fromCamera, fromLength)) return false;
  rings_[e].to = std::make_unique<host::yomble::HostRing>(toCamera, toLength, version);
  rings_[e].from = fromCamera ? std::make_unique<host::yomble::HostRing>(fromCamera, fromLength) : nullptr;
  rings_[e].version = version;
  return true;
}

void MotionHubPeer::Forget() {
  for (Rings& r : rings_) r = Rings{};
}

bool MotionHubPeer::Drained(uint32_t e) const { return e < 3 && rings_[e].to && rings_[e].to->Drained(); }

bool MotionHubPeer::Send(uint32_t e, uint16_t type, uint16_t sequence, std::vector<uint8_t> const& payload) {
  if (e >= 3 || !rings_[e].to) return false;
  // Version 6 frames are an 8-byte header, the payload and a CRC, so a 94-byte sample takes 104
  // bytes. Type and sequence keep only their low byte: sequence 300 goes out as 44.
  if (rings_[e].version == 6) {
    std::vector<uint8_t> p(kV6Header, 0);
    p[3] = static_cast<uint8_t>(type);
    p[7] = static_cast<uint8_t>(sequence);
    p.insert(p.end(), payload.begin(), payload.end());
    uint16_t crc = crc16_modbus(p.data(), p.size());
    // Spoils the checksum of the next badChecksums_ version 6 messages; XOR with a nonzero
    // constant always changes the value.
    if (badChecksums_ != 0) {
      --badChecksums_;
      crc = static_cast<uint16_t>(crc ^ 0x5A5A);
    }
    // The CRC goes low byte first.
    p.push_back(static_cast<uint8_t>(crc));
    p.push_back(static_cast<uint8_t>(crc >> 8));
    if (!rings_[e].to->Write(0, 0, p.data(), static_cast<uint32_t>(p.size()))) return false;
    // Raised only after the write has succeeded, so the message is already in the ring when the
    // signal comes.
    raise_();
    return true;
  }
  std::vector<uint8_t> p(kHeader + payload.size(), 0);
  p[0] = 2;
  Put32(&p[16], static_cast<uint32_t>(payload.size()));
  Put16(&p[22], type);
  Put16(&p[24], sequence);
  Put64(&p[26], nowUs_);
  if (!payload.empty()) std::memcpy(&p[kHeader], payload.data(), payload.size());
  if (!rings_[e].to->Write(0, 0, p.data(), static_cast<uint32_t>(p.size()))) return false;
  raise_();
  return true;
}

// No clock is available here, so the next Run sets the schedule and the first sample falls due one
// period after it. A period of 0 stops sampling.
void MotionHubPeer::Samples(uint64_t periodUs) {
  periodUs_ = periodUs;
  restart_ = true;
}

void MotionHubPeer::Run(uint64_t nowUs) {
  nowUs_ = nowUs;
  if (restart_) {
    next_ = nowUs + periodUs_;
    restart_ = false;
  }
  // A late call catches up: with period 1000 and next_ at 5000, a call at 7200 sends three samples
  // and leaves next_ at 8000.
  while (periodUs_ != 0 && nowUs >= next_) {
    Sample();
    next_ += periodUs_;
  }
  Serve();
}

void MotionHubPeer::Sample() {
  if (lose_ != 0) {
    --lose_;
    // The number is used up although nothing is sent, so the receiver sees a gap.
    ++sequence_;
    return;
  }
  // 94 bytes: length, time, attitude (x, y, z, w), predicted attitude,
  // gravity, acceleration, bias and rotation.
  // The angle turned since the last sample (lost samples included).
  if (sampled_ && nowUs_ > lastSampleUs_) angle_ += rotationRate_ * double(nowUs_ - lastSampleUs_) * 1e-6;
  lastSampleUs_ = nowUs_;
  sampled_ = true;
  // angle_ is in millionths of a radian. A rate of 500000 over two seconds gives 1000000, one
  // radian, so half is 0.5 and the quaternion is a turn about x.
  double const half = angle_ * 1e-6 / 2;
  float const qx = static_cast<float>(std::sin(half)), qw = static_cast<float>(std::cos(half));
  std::vector<uint8_t> s(94, 0);
  s[1] = 94;
  Put64(&s[2], nowUs_);
  PutF(&s[10], qx);
  PutF(&s[22], qw);
  PutF(&s[26], qx);
  PutF(&s[38], qw);
  PutF(&s[50], -9.81f);
  // A failed send keeps the sequence number for the next sample, so a full ring causes no gap in
  // the numbering.
  if (Send(0, kSample, sequence_, s)) {
    ++sequence_;
    ++samplesSent;
  }
}

// Each call uses up one script step, even when the reply is lost; an empty script means a plain
// answer with status 0. The status overwrites the first four payload bytes, so the payload must
// hold at least four.
void MotionHubPeer::Answer(uint32_t e, uint16_t type, uint16_t sequence, std::vector<uint8_t> payload) {
  Step step{Reply::kAnswer, 0};
  if (!script_.empty()) {
    step = script_.front();
    script_.pop_front();
  }
  if (step.reply == Reply::kLost) return;
  Put32(payload.data(), static_cast<uint32_t>(step.status));
  // A reply carries its request's type with bit 7 set: 0x20 is answered as 0xA0.
  uint16_t const reply = static_cast<uint16_t>(type | 0x80);
  if (step.reply == Reply::kLate) {
    // The answer to the request before, arriving now.
    if (Send(e, reply, static_cast<uint16_t>(sequence - 1), payload)) ++repliesSent;
    return;
  }
  if (Send(e, reply, sequence, payload)) ++repliesSent;
}

void MotionHubPeer::Serve() {
  for (uint32_t e = 0; e < 3; ++e) {
    if (!rings_[e].from) continue;
    host::yomble::RingMessage m;
    while (rings_[e].from->Read(&m)) {
      std::vector<uint8_t> const& p = m.payload;
      // This check makes the fixed header offsets below readable. Shorter messages are dropped
      // uncounted, while unknown types are counted but get no answer.
      if (p.size() < kHeader || p[0] != 2) continue;
      ++requestsSeen;
      uint16_t const type = Get16(&p[22]), sequence = Get16(&p[24]);
      uint8_t const* q = &p[kHeader];
      size_t const n = p.size() - kHeader;
      if (e == 0 && type == 0x04 && n >= 12) {
        lastRateSet = Get32(q + 8);
        rate = lastRateSet;
        Answer(e, type, sequence, std::vector<uint8_t>(4, 0));
      } else if (e == 0 && type == 0x0A) {
        std::vector<uint8_t> r(8, 0);
        Put32(&r[4], rate);
        Answer(e, type, sequence, r);
      } else if (e == 1 && type == 0x20 && n >= 13) {
        std::vector<uint8_t> r(4, 0);
        auto const chip = chips_.find(q[9]);
        if (chip != chips_.end()) {
          // The chip's bytes, or status -1 when it does not answer.
          std::vector<uint8_t> bytes(q[12]);
          if (ChipTransfer(*chip->second, false, q[10], bytes.data(), bytes.size()))
            r.insert(r.end(), bytes.begin(), bytes.end());
          else
            Put32(&r[0], 0xFFFFFFFFu);
        } else {
          // Without a chip at the address, the answer comes from readData_, padded with zeros to
          // the requested length.
          for (uint8_t k = 0; k < q[12]; ++k) r.push_back(k < readData_.size() ? readData_[k] : 0);
        }
        Answer(e, type, sequence, r);
      } else if (e == 1 && type == 0x21 && n >= 13) {
        // The stated length is capped by the bytes present: n = 15 with q[12] = 8 stores two.
        lastWrite.assign(q + 13, q + 13 + (n - 13 < q[12] ? n - 13 : q[12]));
        std::vector<uint8_t> r(4, 0);
        auto const chip = chips_.find(q[9]);
        if (chip != chips_.end() && !ChipTransfer(*chip->second, true, q[10], lastWrite.data(), lastWrite.size()))
          Put32(&r[0], 0xFFFFFFFFu);
        Answer(e, type, sequence, r);
      } else if (e == 2 && type >= 0x20 && type <= 0x23) {
        // 0x22 answers with the presence state of detection mode.
        std::vector<uint8_t> r(type == 0x22 ? 28 : 4, 0);
        if (type == 0x22) r[4 + 14] = 1;
        Answer(e, type, sequence, r);
      }
    }
  }
}

// Only the pointer is kept, so the chip must stay alive until it is replaced or removed by passing
// null.
void MotionHubPeer::I2cChip(uint8_t address, isp::I2cSlave* chip) {
  if (chip)
    chips_[address] = chip;
  else
    chips_.erase(address);
}

// The register number is always written first. Written data follows in the same transfer, ending
// at the first refused byte, while a read stops and starts again in the read direction. Stop runs
// on failure too, so no transfer is left open.
bool MotionHubPeer::ChipTransfer(isp::I2cSlave& chip, bool write, uint8_t reg, uint8_t* bytes, size_t n) {
  bool ok = chip.Start(false) && chip.Write(reg);
  if (ok && write) {
    for (size_t k = 0; k < n && ok; ++k) ok = chip.Write(bytes[k]);
  } else if (ok) {
    chip.Stop();
    ok = chip.Start(true);
    for (size_t k = 0; k < n && ok; ++k) bytes[k] = chip.Read();
  }
  chip.Stop();
  return ok;
}

}  // namespace host::camera
