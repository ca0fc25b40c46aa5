// nuvohost: host commands: each sent with its answer printed, the
// accepted ones and the malformed ones the image refuses.
#include <cstdio>
#include <cstring>

#include "nuvo_runner.h"

namespace nuvohost {

void Title(char const* t) { printf("== %s\n", t); }

namespace {
bool missed = false;  // the step under way missed a result
}  // namespace

bool Need(std::function<bool()> const& wait, std::string const& what) {
  if (missed) return false;
  if (wait()) return true;
  printf("nuvohost: never came: %s\n", what.c_str());
  missed = true;
  return false;
}

bool Missed() { return missed; }
void StartStep() { missed = false; }

std::string Answer(NuvoSession& s, std::vector<uint8_t>& r, uint32_t size, uint32_t cap) {
  return s.Command(r, size, cap) ? DescribeReply(r, cap) : "no answer";
}

// A command once the step has missed a result is not sent: its answer
// would say nothing the line naming the miss has not.
void Run(NuvoSession& s, Request const& st) {
  if (missed) return;
  auto r = Command(st.id, st.size > 8 ? st.size : 8);
  if (st.offset != 0) SetWord(r, st.offset, st.value);
  if (!Need([&] { return s.Command(r, st.size, st.cap); }, std::string("the answer to ") + st.what)) return;
  printf("%-44s %s\n", st.what, DescribeReply(r, st.cap).c_str());
}

void Show(NuvoSession& s, char const* what, std::vector<uint8_t> r, uint32_t cap) {
  if (missed) return;
  const auto size = static_cast<uint32_t>(r.size());
  if (!Need([&] { return s.Command(r, size, cap); }, std::string("the answer to ") + what)) return;
  printf("%-44s %s\n", what, DescribeReply(r, cap).c_str());
}

std::vector<uint8_t> LoadRecord(host::neural::ProgramImage const& im) {
  std::vector<uint8_t> r(sizeof(sCDurloCmdProgramLoad));
  memcpy(r.data(), &im.load, r.size());
  return r;
}

std::vector<uint8_t> Words(uint16_t id, uint32_t size, std::vector<std::pair<uint32_t, uint32_t>> const& words) {
  auto r = Command(id, size);
  for (auto const& [offset, value] : words) SetWord(r, offset, value);
  return r;
}

void Commands(NuvoSession& s) {
  Title("commands");
  const Request steps[] = {
      {"PRINT_ENABLE 1", CDURLO_CMD_PRINT_ENABLE, 12, 12, 8, 1},
      {"CONFIG_GET", CDURLO_CMD_CONFIG_GET, 16, 16},
      {"RESOURCE_INFO_GET", CDURLO_CMD_RESOURCE_INFO_GET, 28, 28},
      {"MCACHE_SIZE_GET", CDURLO_CMD_MCACHE_SIZE_GET, 12, 12},
      {"PING", CDURLO_CMD_PING, 8, 8},
      {"TRACE_ENABLE types 0 and 1", CDURLO_CMD_TRACE_ENABLE, 12, 12, 8, 3},
      {"RESET in state 1", CDURLO_CMD_RESET, 8, 8},
      {"STOP in state 1 (stays 1)", CDURLO_CMD_STOP, 8, 8},
      {"START (state 1 to 3)", CDURLO_CMD_START, 8, 8},
      {"RESET while started", CDURLO_CMD_RESET, 8, 8},
      {"START again", CDURLO_CMD_START, 8, 8},
      {"STOP (stays started)", CDURLO_CMD_STOP, 8, 8},
      {"DSID_SET 4", CDURLO_CMD_DSID_SET, 12, 12, 8, 4},
      {"PMU_BASE 0x28130000 (the platform PMU)", CDURLO_CMD_SET_DURLO_PMU_BASE, 12, 12, 8, 0x28130000},
      {"CH_PROPERTY_WRITE 0x2345 (unknown)", CDURLO_CMD_CH_PROPERTY_WRITE, 20, 20, 12, 0x2345},
      {"back-channel id 0x7000 as a command", CDURLO_CMD_BACK_CHANNEL_RPC, 8, 8},
  };
  for (Request const& st : steps) Run(s, st);
}

void Malformed(NuvoSession& s) {
  Title("malformed commands: status 1, the image goes on");
  const Request bad[] = {
      {"CONFIG_GET of 12 bytes", CDURLO_CMD_CONFIG_GET, 12, 16},
      {"CONFIG_GET with a reply capacity of 8", CDURLO_CMD_CONFIG_GET, 16, 8},
      {"RESET of 12 bytes", CDURLO_CMD_RESET, 12, 12},
      {"SUSPEND of 12 bytes (the core stays up)", CDURLO_CMD_SUSPEND, 12, 12},
      {"BUILDINFO of 100 bytes", CDURLO_CMD_BUILDINFO, 100, 168},
      {"STATS_BUFFER_SIZE_GET of 24 bytes", CDURLO_CMD_STATS_BUFFER_SIZE_GET, 24, 40},
      {"PROCEDURE_CALL of 100 bytes", CDURLO_CMD_PROCEDURE_CALL, 100, 100},
      {"CREATE_PROCESS of program -1", CDURLO_CMD_CREATE_PROCESS, 16, 16, 8, 0xFFFFFFFF},
      {"IPC_ENDPOINT_SET with its rings at 0", CDURLO_CMD_IPC_ENDPOINT_SET, 36, 36},
      {"LOAD_PROGRAM without a program manager", CDURLO_CMD_LOAD_PROGRAM, 376, 376},
      {"PMU_BASE 0x12340000 (not the PMU)", CDURLO_CMD_SET_DURLO_PMU_BASE, 12, 12, 8, 0x12340000},
      {"PMU_BASE of 8 bytes", CDURLO_CMD_SET_DURLO_PMU_BASE, 8, 8},
      {"IPC_ENDPOINT_UNSET of endpoint 1", CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, 36, 8, 1},
      {"IPC_ENDPOINT_UNSET of 20 bytes", CDURLO_CMD_IPC_ENDPOINT_UNSET, 20, 20},
      {"IPC_ENDPOINT_UNSET of endpoint 0 (media bus)", CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, 36},
      {"unknown id 0x4242", 0x4242, 8, 8},
      {"PING (still answering)", CDURLO_CMD_PING, 8, 8},
  };
  for (Request const& st : bad) Run(s, st);
}

}  // namespace nuvohost
