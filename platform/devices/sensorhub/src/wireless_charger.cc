// The wireless-charging controller.
#include "sensorhub/wireless_charger.h"

#include <utility>

namespace sensorhub {

namespace {
// Appends the low byte first: 0x1234 goes out as 0x34, 0x12.
void Word(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}
}  // namespace

WirelessChargerModel::WirelessChargerModel() {
  descriptor = {0x06, 0x00, 0xFF, 0x09, 0x36, 0xA1, 0x01, 0x85, 0xA0, 0x95, 0x0E, 0x75, 0x08, 0x81, 0x02, 0xC0};
}

void WirelessChargerModel::SendInput(std::vector<uint8_t> report) {
  inputs_.push_back(std::move(report));
  if (line) line(true);
}

// A read start builds the whole reply from the bytes written since the last Stop, so a register
// read needs its write first with no Stop between.
bool WirelessChargerModel::Start(bool read) {
  if (read) {
    reading_ = true;
    Prepare();
  } else if (reading_ || written_.empty()) {
    reading_ = false;
  }
  return true;
}

bool WirelessChargerModel::Write(uint8_t byte) {
  written_.push_back(byte);
  return true;
}

void WirelessChargerModel::Prepare() {
  out_.clear();
  out_at_ = 0;
  // With no register written, a read takes held get-report data first, then the oldest input
  // report, and otherwise a single zero length.
  if (written_.empty()) {
    if (data_next_) {
      out_ = pending_data_;
      data_next_ = false;
      return;
    }
    if (inputs_.empty()) {
      out_.push_back(0);
      return;
    }
    const std::vector<uint8_t>& r = inputs_.front();
    out_.push_back(uint8_t(r.size()));
    out_.insert(out_.end(), r.begin(), r.end());
    inputs_.pop_front();
    // The line drops once the last queued report is copied to the reply, before its bytes are
    // read.
    if (inputs_.empty() && line) line(false);
    return;
  }
  const uint8_t reg = written_[0];
  switch (reg) {
    case 0xFA: Word(&out_, product); return;
    case 0xFB: Word(&out_, vendor); return;
    case 0xFC: Word(&out_, uint16_t(descriptor.size())); return;
    case 0xFD: out_ = descriptor; return;
    case 0xF1: break;
    default: return;
  }
  if (written_.size() < 4) return;
  // The high nibble holds the type plus one: 0x30 gives 2.
  const uint8_t type = uint8_t(((written_[1] >> 4) & 0xF) - 1), id = written_[3];
  if (written_[2] == 0x02) {  // get report
    auto it = features.find(id);
    const bool known = it != features.end();
    out_.push_back(status);
    Word(&out_, known ? uint16_t(it->second.size()) : 0);
    pending_data_ = known ? it->second : std::vector<uint8_t>{};
    // This reply carries only status and size; the data follows on the next read start with
    // nothing written, so a Stop must come between.
    data_next_ = known;
  } else if (written_[2] == 0x03 && written_.size() >= 6) {  // set report
    SetReport s{type, id, {}};
    // Data starts at index 6, so exactly six written bytes record an empty report.
    s.data.assign(written_.begin() + 6, written_.end());
    set_reports.push_back(std::move(s));
    out_.push_back(status);
  }
}

uint8_t WirelessChargerModel::Read() { return out_at_ < out_.size() ? out_[out_at_++] : 0; }

// Held report data survives the Stop, ready for the following read.
void WirelessChargerModel::Stop() {
  written_.clear();
  reading_ = false;
}

}  // namespace sensorhub
