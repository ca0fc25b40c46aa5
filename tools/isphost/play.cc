#include "play.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "runner.h"

namespace isphost {
namespace {

using runner::ParseNumber;

const std::vector<runner::Syntax> kSyntax = {
    {"board", 1, 1}, {"arg", 2, 2},  {"sensor", 4, 4}, {"boot", 0, 0}, {"command", 2, 64}, {"lend", 3, 6},
    {"take", 1, 1},  {"t2h", 1, 1},  {"wait", 1, 1},   {"pass", 1, 1},
};

// A command id: its number, or the name the id table gives it.
bool CommandId(std::string const& word, uint16_t* id) {
  uint64_t v = 0;
  if (ParseNumber(word, &v)) {
    *id = static_cast<uint16_t>(v);
    return v <= 0xFFFF;
  }
  for (unsigned long k = 0; k < kCIspCmdIdCount; ++k)
    if (word == kCIspCmdIdTable[k].name) {
      *id = static_cast<uint16_t>(kCIspCmdIdTable[k].id);
      return true;
    }
  return false;
}

class Player {
 public:
  Player(std::string const& executable, Say const& say, std::string* why) : executable_(executable), say_(say), why_(why) {
    options_.boardId = 0xC4;
    options_.fixtureFolder = ISPHOST_FIXTURES;
    options_.hostClock = true;
  }

  // Closes the booted image; false, its end line said, when it did not
  // exit cleanly.
  bool Close() { return !host_ || runner::ImagesEnded(host_->Close(), "isphost"); }

  bool Play(runner::Line const& step) {
    line_ = step.number;
    std::string const& what = step.words[0];
    std::vector<uint64_t> n;
    // Every word of these steps is a number.
    if (what == "board" || what == "arg" || what == "sensor" || what == "lend" || what == "take" || what == "t2h" ||
        what == "pass")
      for (size_t k = 1; k < step.words.size(); ++k)
        if (!ParseNumber(step.words[k], &n.emplace_back())) return Fail("'" + step.words[k] + "' is no number");
    if (what == "board" || what == "arg" || what == "sensor" || what == "boot") {
      if (host_) return Fail("'" + what + "' after 'boot'");
      if (what == "board") options_.boardId = static_cast<uint32_t>(n[0]);
      if (what == "arg") {
        if (n[0] > 63) return Fail("boot arguments 0-63");
        if (options_.bootArgs.size() <= n[0]) options_.bootArgs.resize(n[0] + 1, 0);
        options_.bootArgs[n[0]] = static_cast<uint32_t>(n[1]);
      }
      if (what == "sensor" && !Sensor(n)) return false;
      return what != "boot" || Boot();
    }
    if (!host_) return Fail("'" + what + "' before 'boot'");
    if (what == "command") return Command(step.words);
    if (what == "lend") return Lend(n);
    if (what == "take") {
      std::vector<host::camera::ReturnedBuffer> back;
      return host_->TakeReturned(n[0], &back, why_) || Fail(*why_);
    }
    if (what == "t2h") return host_->ServeT2H(why_, n[0]) || Fail(*why_);
    if (what == "pass") return host_->PassTime(n[0], why_) || Fail(*why_);
    return Wait(step.words[1]);
  }

 private:
  bool Fail(std::string const& what) {
    *why_ = runner::LineError(line_, what);
    return false;
  }
  bool Boot() {
    host_ = std::make_unique<host::camera::CameraHost>([this](std::string const& line) {
      {
        std::lock_guard lock(mutex_);
        seen_ += line;
      }
      say_(line);
    });
    return host_->Start(executable_, options_, why_) || Fail(*why_);
  }
  // A chip model left to a channel's discovery: channel (0-5), camera bus
  // (0-7), chip id and the sensor interface (0-3) its frames reach, as the
  // host driver takes them.
  bool Sensor(std::vector<uint64_t> const& n) {
    if (n[0] > 5 || n[1] > 7 || n[2] > 0xFFFF || n[3] > 3)
      return Fail("'sensor' takes a channel 0-5, a bus 0-7, a chip id of 16 bits and an interface 0-3");
    options_.discoverySensors.push_back({static_cast<uint32_t>(n[0]), static_cast<uint32_t>(n[1]),
                                         static_cast<uint16_t>(n[2]), false, static_cast<int32_t>(n[3])});
    return true;
  }
  // A buffer of one plane, or of up to four planes one after the other in
  // one block of host memory.
  bool Lend(std::vector<uint64_t> const& n) {
    uint32_t const pool = static_cast<uint32_t>(n[0]), tag = static_cast<uint32_t>(n[1]);
    uint64_t total = 0;
    for (size_t k = 2; k < n.size(); ++k) total += n[k];
    if (total > 0x10000000) return Fail("a buffer of up to 256 MiB");
    uint32_t address = 0;
    if (n.size() == 3) return host_->Lend(pool, tag, static_cast<uint32_t>(total), &address, why_) || Fail(*why_);
    address = host_->Allocate(static_cast<uint32_t>(total));
    if (!address) return Fail("no host memory for the buffer");
    std::vector<uint32_t> planes;
    for (size_t k = 2; k < n.size(); ++k) {
      planes.push_back(address);
      address += static_cast<uint32_t>(n[k]);
    }
    return host_->LendPlanes(pool, tag, planes, why_) || Fail(*why_);
  }
  // Waits for the next line holding `text` after what the last wait saw.
  bool Wait(std::string const& text) {
    size_t at = std::string::npos;
    bool const came = host_->WaitFor([&] {
      std::lock_guard lock(mutex_);
      at = seen_.find(text, from_);
      return at != std::string::npos;
    });
    if (!came) return Fail("no line \"" + text + "\"");
    from_ = at + text.size();
    return true;
  }
  bool Command(std::vector<std::string> const& words) {
    uint16_t id = 0;
    uint64_t size = 0;
    if (!CommandId(words[1], &id)) return Fail("'" + words[1] + "' is no command id");
    if (!ParseNumber(words[2], &size) || size > 0x10000) return Fail("a record of up to 65536 bytes");
    std::vector<uint8_t> record = host::camera::Record(id, static_cast<uint32_t>(size));
    uint64_t reply = size, expect = 0x10000;
    // What the reply must hold: "reply+OFFSET[/WIDTH]=VALUE".
    struct Held {
      std::string field;
      uint64_t offset, width, value;
    };
    std::vector<Held> held;
    for (size_t k = 3; k < words.size(); ++k) {
      std::string const& w = words[k];
      size_t const eq = w.find('=');
      uint64_t value = 0;
      if (eq == std::string::npos || !ParseNumber(w.substr(eq + 1), &value)) return Fail("'" + w + "' is no FIELD=VALUE");
      std::string const field = w.substr(0, eq);
      uint64_t offset = 0, width = 4;
      if (field == "ch") {
        host::camera::Put<uint16_t>(&record, 8, static_cast<uint16_t>(value));
      } else if (field == "reply") {
        reply = value;
      } else if (field == "expect") {
        expect = value;
      } else if (field.rfind("reply+", 0) == 0) {
        if (!Place(field.substr(5), &offset, &width) || (width < 8 && value >> (8 * width) != 0))
          return Fail("'" + w + "' is no reply+OFFSET[/WIDTH]=VALUE of 1, 2 or 4 bytes");
        held.push_back({field, offset, width, value});
      } else if (!Field(field, value, &record)) {
        return Fail("'" + w + "': no field " + field + " in a record of " + std::to_string(size) + " bytes");
      }
    }
    std::vector<host::camera::CommandReply> replies;
    if (!host_->Send(record, static_cast<uint32_t>(reply), why_) || !host_->Collect(&replies, why_)) return Fail(*why_);
    uint16_t const status = replies.empty() ? 0xFFFF : replies[0].Status();
    if (expect <= 0xFFFF && status != expect)
      return Fail("status " + std::to_string(status) + ", not " + std::to_string(expect));
    for (Held const& h : held) {
      std::vector<uint8_t> const* bytes = replies.empty() ? nullptr : &replies[0].record;
      size_t const length = bytes == nullptr ? 0 : std::min<size_t>(bytes->size(), replies[0].size);
      if (h.offset > length || length - h.offset < h.width)
        return Fail(h.field + ": the reply has " + std::to_string(length) + " bytes");
      uint64_t got = 0;
      std::memcpy(&got, bytes->data() + h.offset, h.width);
      if (got != h.value) return Fail(h.field + " is " + Hex(got) + ", not " + Hex(h.value));
    }
    return true;
  }
  static std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(v));
    return text;
  }
  // "+OFFSET" (4 bytes), "+OFFSET/2" or "+OFFSET/1".
  static bool Place(std::string const& field, uint64_t* offset, uint64_t* width) {
    if (field.size() < 2 || field[0] != '+') return false;
    size_t const slash = field.find('/');
    *width = 4;
    if (!ParseNumber(field.substr(1, slash == std::string::npos ? std::string::npos : slash - 1), offset)) return false;
    if (slash != std::string::npos && !ParseNumber(field.substr(slash + 1), width)) return false;
    return *width == 1 || *width == 2 || *width == 4;
  }
  // "+OFFSET" (a u32), "+OFFSET/2" (a u16) or "+OFFSET/1" (a byte) inside
  // the record.
  static bool Field(std::string const& field, uint64_t value, std::vector<uint8_t>* record) {
    uint64_t offset = 0, width = 4;
    if (!Place(field, &offset, &width) || offset > record->size() || record->size() - offset < width) return false;
    std::memcpy(record->data() + offset, &value, width);
    return true;
  }

  std::string const executable_;
  Say const& say_;
  std::string* why_;
  host::camera::CameraOptions options_;
  int line_ = 0;
  std::mutex mutex_;
  std::string seen_;
  size_t from_ = 0;
  std::unique_ptr<host::camera::CameraHost> host_;
};

}  // namespace

bool PlayScenario(std::string const& executable, std::string const& text, Say const& say, std::string* why) {
  std::vector<runner::Line> steps;
  if (!runner::ReadScenario(text, kSyntax, &steps, why)) return false;
  Player player(executable, say, why);
  for (runner::Line const& step : steps)
    if (!player.Play(step)) return false;
  // The booted image closed after the last step: one that did not exit
  // cleanly fails the scenario.
  if (player.Close()) return true;
  *why = "the image did not end cleanly";
  return false;
}

}  // namespace isphost
