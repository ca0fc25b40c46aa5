// The main job's kodo2 scenario: the encoder host driver boots the image
// and runs the host protocol end to end, printing what it sends and what
// comes back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kodo2_scenario.h"
#include "runner.h"

namespace kodo2host {

// Appends one printf-formatted line to a transcript.
void AppendLine(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The protocol as a table of steps on one image (Use), booted at the
// first step; each step appends its lines to *transcript and fails when
// something did not come back as the protocol says.
class Protocol {
 public:
  explicit Protocol(std::string* transcript);
  ~Protocol();
  void Use(const std::string& image);
  const std::vector<runner::Step>& steps() const { return steps_; }
  // Plays a scenario file's steps instead (kodo2_scenario.h); false at the
  // first that fails, its line in the transcript.
  bool Play(const std::vector<KodoStep>& steps);
  // Closes the booted image: how it ended (EncoderHost::Close; empty for a
  // clean exit or no boot).
  std::string Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<runner::Step> steps_;
};

// Runs every step with the image at `image`; false (with the transcript
// so far) when something did not come back as the protocol says.
bool Run(std::string const& image, std::string* transcript);
// The H.264 stream end to end: frames of ffmpeg's test source fed to the
// image, the stream assembled from the header buffer and the coded slices,
// decoded by ffmpeg and compared with the source.
bool RunStream(std::string const& image, std::string* transcript);
// The HEVC stream end to end: frames coded by the image's HEVC controller
// and the encoder block, the stream joined from the header buffer, each
// slice segment's header and its data, decoded by ffmpeg and libde265 and
// compared with the source.
bool RunHevcStream(std::string const& image, std::string* transcript);

}  // namespace kodo2host
