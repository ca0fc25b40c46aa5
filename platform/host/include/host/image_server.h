// The image side of the host link: serves one host driver for one image.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host/frame.h"
#include "host/image.h"

namespace host {

class ImageServer final : public ImagePlatform {
 public:
  // Messages the host may have queued beyond what the mailbox holds.
  static constexpr size_t kHostBacklog = 1024;

  // Builds the arena and the mailbox and attaches the image. Null, with
  // *error set, when the image's memory cannot be mapped.
  // With host_clock, the image's clock moves only when the host moves it.
  static std::unique_ptr<ImageServer> Create(Image& image, int socket, std::string* error,
                                             bool host_clock = false);
  ~ImageServer();

  // Serves requests until the host driver closes the link; then stops the
  // core if it runs. A malformed or unknown frame is answered with an error
  // reply and the link goes on.
  void Serve();

  soc::Arena& arena() override { return *arena_; }
  soc::Mailbox128& mailbox() override { return mailbox_; }
  void ReportCoreState(CoreState state, std::string_view reason) override;
  void Console(std::string_view text) override;
  void RingHostDoorbell(uint32_t doorbell) override;
  bool host_clock() const override { return host_clock_; }

 private:
  ImageServer(Image& image, int socket);
  void Handle(const Frame& frame);
  void Reply(const Frame& request, LinkStatus status, const std::vector<uint8_t>& data,
             int pass_fd = -1);
  void Fail(const Frame& request, LinkStatus status, const std::string& text);
  bool NeedLength(const Frame& request, size_t size, bool exact);
  void Send(FrameKind kind, const std::vector<uint8_t>& payload);
  void SetState(CoreState state, std::string_view reason);
  void SendOutbox();

  void Hello(const Frame& f);
  void PatchParameter(const Frame& f);
  void ReadParameter(const Frame& f);
  void StartCore(const Frame& f);
  void StopCore(const Frame& f);
  void SendMessage(const Frame& f);
  void RingDoorbell(const Frame& f);
  void ReadMemory(const Frame& f);
  void WriteMemory(const Frame& f);
  void QueryCore(const Frame& f);
  void ReadRegister(const Frame& f);
  void WriteRegister(const Frame& f);
  void AdvanceClock(const Frame& f);

  Image& image_;
  bool host_clock_ = false;
  const int socket_;
  std::unique_ptr<soc::Arena> arena_;
  soc::Mailbox128 mailbox_;
  std::mutex send_mutex_;
  std::mutex state_mutex_;
  CoreState state_ = CoreState::kStopped;
  std::string state_reason_;
};

}  // namespace host
