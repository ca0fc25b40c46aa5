// nuvohost: the camera's side over the media bus: the framework's
// media-bus test image as the peer, asking the program server through the
// host's relay.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/yomble/media_bus_commands.h"
#include "nuvo_runner.h"
#include "runner.h"
#include "soc/doorbell_registers.h"

namespace nuvohost {

// One request of the peer: the program server's header as the payload of
// a message whose buffers are the peer's slot block and `io` I/O buffers.
// Prints the reply's command and what the server wrote in the slot block.
struct PeerRequests {
  host::neural::NuvoPeer& peer;
  bool log = false;  // the ring traffic of each request
  size_t replies = 0;
  uint32_t slotBlock = 0;

  bool Ask(char const* what, uint16_t cmd, uint32_t slot, uint32_t procedure, uint32_t io) {
    namespace mbus = host::yomble::mbus;
    uint32_t r[mbus::kRecordSize / 4] = {mbus::kSendBuffers};
    r[2] = 0;  // SAP 0
    r[3] = 0;  // the slot block, then the I/O buffers
    r[4] = 1 + io;
    const uint32_t header = cmd == 3 ? 64 : 48;
    r[7] = header;
    uint8_t h[64] = {};
    memcpy(h + 2, &cmd, 2);
    const uint32_t tag = 0x7A600000 | cmd, words[] = {tag, header};
    memcpy(h + 4, words, 8);
    memcpy(h + 40, &slot, 4);
    memcpy(h + 56, &procedure, 4);
    memcpy(reinterpret_cast<uint8_t*>(r) + mbus::kTextOffset, h, header);
    const uint32_t rc = peer.Command(r);
    slotBlock = r[5];
    if (rc != 0 || !peer.WaitReceived(++replies)) {
      printf("%-44s no answer (%#x)\n", what, rc);
      return false;
    }
    uint32_t report[mbus::kRecordSize / 4] = {mbus::kReport};
    peer.Command(report);
    uint16_t replyCmd = 0;
    uint32_t replyTag = 0;
    memcpy(&replyCmd, reinterpret_cast<uint8_t*>(report) + mbus::kTextOffset + 2, 2);
    memcpy(&replyTag, reinterpret_cast<uint8_t*>(report) + mbus::kTextOffset + 4, 4);
    printf("%-44s reply %u (tag 0x%08x), %u buffers, %u header bytes\n", what, replyCmd, replyTag, report[4],
           report[7]);
    if (log) printf("%s", peer.Tap().c_str());
    return true;
  }
  void Description() {
    uint8_t const* s = peer.PeerMemory(slotBlock, 2840);
    if (s == nullptr) return;
    uint32_t n, version;
    memcpy(&n, s, 4);
    memcpy(&version, s + 2568, 4);
    printf("  description: %u buffers (indices", n);
    for (uint32_t i = 0; i < n && i < 8; ++i) {
      uint32_t idx;
      memcpy(&idx, s + 8 + 40 * i + 4, 4);
      printf(" %u", idx);
    }
    printf("), network version %u.%u.%u.%u\n", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF,
           version & 0xFF);
  }
  void Context() {
    uint8_t const* s = peer.PeerMemory(slotBlock, 2840);
    if (s == nullptr) return;
    int32_t ids[2];
    memcpy(ids, s + 2704, 8);
    printf("  context: program %d process %d\n", ids[0], ids[1]);
  }
};

// With `log`, the ring traffic and both images' logs as well.
bool PeerSection(std::string const& dir, bool log) {
  namespace mbus = host::yomble::mbus;
  using host::neural::NuvoPeer;
  Title("the camera's side over the media bus (the framework's media-bus test image as the peer)");
  NuvoPeer peer;
  std::string error;
  bool ok = peer.Create(&error);
  {
    NuvoSession nuvo;
    ok = ok && nuvo.Start(dir + "/VelmorNuvoFW", &error, peer.Memory(), peer.Handles());
    if (ok && !peer.Launch(dir + "/yomble-mediabus", nuvo, &error)) {
      error = "peer: " + error;
      ok = false;
    }
    if (!ok) {
      printf("  %s\n", error.c_str());
      if (log) printf("%s", nuvo.Log().c_str());
      peer.Stop();
      return false;
    }
    nuvo.WaitLog("    No commands issued so far.");
    Show(nuvo, "START", Command(CDURLO_CMD_START, 8), 8);
    Show(nuvo, "IPC_ENDPOINT_SET, rings in the peer memory",
         Words(CDURLO_CMD_IPC_ENDPOINT_SET, 36,
               {{8, 0}, {12, peer.NuvoReadRing()}, {16, uint32_t(NuvoPeer::kRingSize)}, {20, peer.NuvoWriteRing()},
                {24, uint32_t(NuvoPeer::kRingSize)}, {28, 4 * NuvoPeer::kNuvoDoorbell}, {32, 0}}),
         36);
    uint32_t r[mbus::kRecordSize / 4] = {mbus::kEndpointSet};
    const uint64_t doorbell = (soc::kDoorbellBase & ~soc::kDoorbellSelect) + 4 * NuvoPeer::kPeerDoorbell;
    r[2] = peer.NuvoWriteRing();
    r[3] = uint32_t(NuvoPeer::kRingSize);
    r[4] = peer.NuvoReadRing();
    r[5] = uint32_t(NuvoPeer::kRingSize);
    r[6] = uint32_t(doorbell);
    r[7] = uint32_t(doorbell >> 32);
    r[8] = 1;
    printf("%-44s %s\n", "peer: its endpoint set", peer.Command(r) == 0 ? "done" : "refused");
    uint32_t sap[mbus::kRecordSize / 4] = {mbus::kRegisterSap, 0, 0};
    printf("%-44s %s\n", "peer: SAP 0 registered", peer.Command(sap) == 0 ? "done" : "refused");
    uint32_t slot[mbus::kRecordSize / 4] = {mbus::kAllocate, 0, 1, 2840};
    // Three buffers as large as procedure 3 of slot 7 takes (its crops of
    // four objects: 256 KiB).
    uint32_t io[mbus::kRecordSize / 4] = {mbus::kAllocate, 0, 3, 262144};
    printf("%-44s %s\n", "peer: a slot block and 3 buffers announced",
           peer.Command(slot) == 0 && peer.Command(io) == 0 ? "done" : "refused");
    // Each announced block was remapped into the image's view: its answers
    // (the last may still be on its way when the peer's command returns).
    {
      std::string tap;
      for (int wait = 0; wait < 2000; ++wait) {
        tap += peer.Tap();
        size_t answers = 0;
        for (size_t at = 0; (at = tap.find("nuvo -> peer: remap answer", at)) != std::string::npos; ++at) ++answers;
        if (answers >= 4) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::string sizes;
      int remapped = 0;
      for (size_t at = 0; (at = tap.find("nuvo -> peer: remap answer", at)) != std::string::npos; ++at) {
        const size_t line = tap.find('\n', at);
        const std::string l = tap.substr(at, line - at);
        if (l.find(", done)") == std::string::npos) continue;
        const size_t size = l.find(" size ");
        sizes += (remapped++ ? ", " : "") + l.substr(size + 6, l.find(' ', size + 6) - size - 6);
      }
      printf("  remapped by the image: %d blocks (%s bytes)\n", remapped, sizes.c_str());
    }
    PeerRequests ask{peer, log};
    ok = ask.Ask("describe slot 7", 0, 7, 0, 0);
    if (ok) ask.Description();
    ok = ok && ask.Ask("load slot 7", 1, 7, 0, 0);
    if (ok) ask.Context();
    ok = ok && ask.Ask("call procedure 3 of slot 7 (buffers 0, 7, 8)", 3, 7, 3, 3);
    ok = ok && ask.Ask("unload slot 7", 2, 7, 0, 0);
    if (ok) ask.Context();
    if (log) printf("---- nuvo\n%s---- peer\n%s", nuvo.Log().c_str(), peer.Log().c_str());
    Show(nuvo, "IPC_ENDPOINT_UNSET of endpoint 0", Words(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, {{8, 0}}), 36);
    Show(nuvo, "STOP", Command(CDURLO_CMD_STOP, 8), 8);
    Show(nuvo, "RESET", Command(CDURLO_CMD_RESET, 8), 8);
    // SUSPEND powers the core down with its context kept; the host starts
    // it again, the image resumes (power control and engine reset) and
    // only then answers.
    Show(nuvo, "SUSPEND", Command(CDURLO_CMD_SUSPEND, 8), 8);
    nuvo.WaitLog("[host] core started again");
    for (auto const& l : nuvo.LogLines({"core halted", "core started"})) printf("  host: %s\n", l.c_str());
    Show(nuvo, "PING after the wake-up", Command(CDURLO_CMD_PING, 8), 8);
    peer.Stop();  // the peer's service relays to this session
    // Both images closed, each service ended before either link closes:
    // an image that died after the last answer fails the step.
    ok = ok && runner::ImagesEnded({nuvo.Close(), peer.Close()});
  }
  return ok;
}

}  // namespace nuvohost
