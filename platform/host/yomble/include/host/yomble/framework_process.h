// A framework image in a Linux process of its own, driven over the host
// link: launched, booted through the start-up handshake on its shared
// registers (READ_REGISTER / WRITE_REGISTER), and from then on served by a
// thread of the host's (its log, its shared-memory requests, its doorbells)
// through the same FrameworkBoot and FrameworkLink that serve an image in
// this process. The service runs on the image's doorbells (DOORBELL g for
// channel group g): it never polls the rings.
//
// Memory the host shares between images (`peer`) is handed to the image
// when it starts (--peer-memory-fd) and reached by the host through its
// own mapping; the image's own arena through the link's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_driver.h"
#include "host/yomble/framework_boot.h"
#include "host/yomble/framework_link.h"
#include "soc/arena.h"

namespace host::yomble {

// The start-up's registers and shared memory over the host link.
class LinkPort : public BootPort {
 public:
  static constexpr uint64_t kSharedRegisters = 0x22BAA4100ull;

  LinkPort(HostDriver& driver, soc::Arena const* peer) : driver_(driver), peer_(peer) {}
  uint32_t ReadRegister(unsigned index) override;
  void WriteRegister(unsigned index, uint32_t value) override;
  uint8_t* Memory(uint64_t physical, uint64_t length) override;
  void PowerOn() override;
  // On the host's clock a wait moves the image's clock one step (each
  // request settles the image first).
  bool Pass() override;
  bool Gone() override { return driver_.closed(); }

 private:
  HostDriver& driver_;
  soc::Arena const* peer_;
};

// What a framework image on Nimbra tells its host when it suspends
// (CEnvironment::Suspend): its core is down with its context kept, and the
// host's next start resumes it.
inline constexpr char kFrameworkSuspendText[] = "powered down to suspend";

class FrameworkProcess {
 public:
  using Doorbell = std::function<void(uint32_t doorbell)>;

  // Starts `executable`; the image's shared-memory requests are granted
  // from [heapBase, heapBase + heapSize), named in `handles`; `args` are
  // further words of the image's command line.
  static std::unique_ptr<FrameworkProcess> Launch(std::string const& executable, soc::Arena const* peer,
                                                  uint64_t heapBase, uint64_t heapSize,
                                                  std::shared_ptr<BlockHandles> handles, std::string* error,
                                                  std::vector<std::string> const& args = {});
  // As Launch, with the image on the host's clock (HostDriver::
  // LaunchOnHostClock) and no service thread: the caller's waits serve the
  // image (Settle) and move its clock one step of 1 ms at a time (Step),
  // so what the image does, and when, is the same in every run.
  static std::unique_ptr<FrameworkProcess> LaunchOnHostClock(std::string const& executable, soc::Arena const* peer,
                                                             uint64_t heapBase, uint64_t heapSize,
                                                             std::shared_ptr<BlockHandles> handles,
                                                             std::string* error,
                                                             std::vector<std::string> const& args = {});
  ~FrameworkProcess();

  // Every doorbell the image rings (on the service thread); set before Boot.
  void OnDoorbell(Doorbell doorbell) { doorbell_ = std::move(doorbell); }
  // Every line of the image's log and of the host's service.
  void OnLine(FrameworkLink::Line line) { line_ = std::move(line); }
  // When the core halts with `text` (an image that powers down with its
  // context kept, to be woken by its host), the host starts it again at
  // once, which resumes it; set before Boot. Empty: never.
  void WakeOnHalt(std::string text) { wakeText_ = std::move(text); }

  // Starts the core, runs the cold boot and opens the channels.
  bool Boot(BootLayout const& layout, std::string* error);
  // Boots an image that brings its own start-up handshake: `handshake` runs
  // once the image is started and answers the channel table's address.
  using Handshake = std::function<bool(BootPort& port, HostDriver& driver, uint64_t* table, std::string* error)>;
  bool Boot(Handshake const& handshake, std::string* error);
  // Ends the host's service of the image (no more doorbells reported).
  void StopService();
  // Ends the service, stops the core and closes the link: how the image
  // ended, as HostDriver::Close() answers it (empty for a clean exit, else
  // its end line); a second call answers the same. The destructor does the
  // same; nothing is asked of the image after it.
  std::string Close();
  // Runs `fn` on the link between two passes of the service thread.
  void OnService(std::function<void(FrameworkLink&)> const& fn);
  // Sends (address, size, argument) on the inbound `channel` and waits for
  // the image's answer in that slot. False when it does not come.
  bool Request(std::string const& channel, uint32_t address, uint32_t size, uint32_t argument, SlotMessage* reply);
  // Sends a record of `size` bytes, copied into a host block, on `channel`
  // and waits for its answer, which replaces `record`. False when it does
  // not come (the record's block then stays with the image).
  bool Exchange(std::string const& channel, void* record, uint32_t size, uint32_t argument,
                SlotMessage* reply = nullptr);
  // A command record on "IO", its reply as long as the record.
  bool Command(void* record, uint32_t size, SlotMessage* reply = nullptr) {
    return Exchange("IO", record, size, size, reply);
  }
  // Outbound channels: waits for the next message the image hands over.
  bool Take(std::string const& channel, SlotMessage* message);
  // Answers the oldest message taken on `channel` and rings its group.
  bool Answer(std::string const& channel, uint32_t address, uint32_t size, uint32_t argument);
  uint8_t* Memory(uint64_t physical, uint64_t length) { return port_.Memory(physical, length); }
  HostDriver& driver() { return *driver_; }
  // True once the image's link closed (its process ended: the driver's
  // exit_text() and end() say how); every wait for the image then ends at
  // once.
  bool gone() const { return gone_; }

  // On the host's clock: the images whose service and clock go with this
  // one's in each of its waits, this one included, in the order they are
  // served (images that talk to each other through the host). Alone by
  // default.
  void Group(std::vector<FrameworkProcess*> group) { group_ = std::move(group); }
  // Rings the image's `doorbell`; on the host's clock the image then
  // settles, so what the host reads next does not depend on how far the
  // image got with its answer.
  bool Ring(uint32_t doorbell);
  // Each image of the group settles and has what it did served (doorbells,
  // log, shared-memory requests), over and over until none did more, and
  // then `settled` of this image runs, which may serve a peer the host
  // plays on the image's clock; when it returns true (the peer wrote and
  // rang the image) the settling goes on. On real time: nothing.
  void Settle();
  void OnSettled(std::function<bool()> settled) { settled_ = std::move(settled); }
  // Each image of the group has its clock moved one step, then Settle.
  // On real time: a 1 ms sleep.
  void Step();
  // Waits until `done` holds (settling and stepping on the host's clock);
  // false when the patience runs out or the image is gone.
  bool WaitUntil(std::function<bool()> const& done);

 private:
  FrameworkProcess(std::unique_ptr<HostDriver> driver, soc::Arena const* peer, uint64_t heapBase, uint64_t heapSize);
  void Serve();
  // On the host's clock: settles this image and serves what it did; the
  // number of events served.
  size_t ServeSettled();
  void Served(Event const& e);
  bool stepped() const { return driver_->host_clock(); }
  // Runs `step` on the link until it returns true; false when the image
  // keeps it waiting past the host's patience or is gone.
  bool Until(std::function<bool(FrameworkLink&)> const& step);

  std::unique_ptr<HostDriver> driver_;
  LinkPort port_;
  FrameworkLink link_;
  Doorbell doorbell_;
  FrameworkLink::Line line_;
  std::mutex mutex_;  // link_ between the service thread and callers
  std::condition_variable changed_;  // the service served a doorbell
  std::thread service_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> gone_{false};
  bool closed_ = false;  // by Close()
  std::vector<FrameworkProcess*> group_;
  std::function<bool()> settled_;
  std::string wakeText_;
};

}  // namespace host::yomble
