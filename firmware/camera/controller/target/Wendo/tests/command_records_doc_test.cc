// The shortest record of every command the image's controller (the newest
// generation's) has a case for, as docs/camera-host-driver.md lists it:
// the table is rendered from the controllers' own case tables (the
// global commands' among them), and must be the one between the document's
// markers. With NB_UPDATE_DOCS=1 the test writes it there instead
// (scripts/gen-camera-command-table.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "camera/channel_commands.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller_wendo.h"
#include "camera/dual_stream_controller.h"

namespace {

constexpr char kBegin[] = "<!-- command-records: begin -->\n", kEnd[] = "<!-- command-records: end -->\n";
constexpr char kDocument[] = NB_DOCS_DIR "/camera-host-driver.md";

// The row of an id: its shortest record and who checks it, in the order
// the image's dispatch tries them; false for an id nothing has a case for.
bool Shortest(uint16_t id, uint32_t* bytes, char const** where) {
  if (CIspCmdIsGlobal(id)) {
    *bytes = CDualStreamControllerBase::GlobalShortestRecord(id);
    *where = "controller (global)";
  } else if (uint16_t const n = CDSControllerWendo::WendoShortestRecord(id)) {
    *bytes = n;
    *where = "newest generation";
  } else if (uint16_t const d = CDSControllerPluv::ShortestRecord(id)) {
    *bytes = d;
    *where = "dual-stream generation";
  } else if (uint16_t const s = CDSControllerPluv::StatisticsShortestRecord(id)) {
    *bytes = s;
    *where = "dual-stream statistics";
  } else if (sChannelCommandCase const* c = CChannelCommands::Find(id)) {
    *bytes = c->minLength;
    *where = "channel commands";
  } else if (CDSController::Handles(id)) {
    *bytes = kCIspChannelCmdHeaderSize;
    *where = "channel controller (its handler checks the rest)";
  } else {
    return false;
  }
  return true;
}

std::string Table() {
  std::ostringstream out;
  out << "| id | command | shortest record (bytes) | its case |\n|---|---|---|---|\n";
  for (unsigned long id = 0; id <= 0xFFFF; ++id) {
    char const* name = GetString_eCIspCmdID(id);
    uint32_t bytes = 0;
    char const* where = nullptr;
    if (!name || !Shortest(static_cast<uint16_t>(id), &bytes, &where)) continue;
    char row[160];
    std::snprintf(row, sizeof row, "| 0x%04lx | %s | %u | %s |\n", id, name, bytes, where);
    out << row;
  }
  return out.str();
}

TEST(CameraCommandRecordsDoc, TheHostDriverDocumentListsEachCommandsShortestRecordFromTheTables) {
  std::ifstream in(kDocument);
  ASSERT_TRUE(in) << kDocument;
  std::stringstream whole;
  whole << in.rdbuf();
  std::string doc = whole.str();
  size_t const begin = doc.find(kBegin), end = doc.find(kEnd);
  ASSERT_NE(begin, std::string::npos) << "no " << kBegin;
  ASSERT_NE(end, std::string::npos) << "no " << kEnd;
  ASSERT_LT(begin, end);
  size_t const from = begin + sizeof kBegin - 1;
  std::string const table = Table();
  if (char const* update = std::getenv("NB_UPDATE_DOCS"); update && std::string(update) == "1") {
    doc.replace(from, end - from, table);
    std::ofstream(kDocument) << doc;
    return;
  }
  EXPECT_EQ(doc.substr(from, end - from), table) << "run scripts/gen-camera-command-table.sh";
}

}  // namespace
