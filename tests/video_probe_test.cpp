/*
 * Runs ProbeVideo on a table of fixture files and compares each answer with the expected
 * ProbeResult.
 */
#include "source/video_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(VideoProbe, TellsVideosFromOtherFiles) {
  // The variable must be set, since a std::string cannot be built from the null getenv would
  // return.
  const std::string fixtures = std::getenv("FRAMESHEET_FIXTURES");
  const struct {
    const char* name;
    ProbeResult result;
  } cases[] = {
      {"plain.mkv", ProbeResult::Video},        {"h264.mp4", ProbeResult::Video},
      {"offset.ts", ProbeResult::Video},        {"raw.h264", ProbeResult::Video},
      {"piped.mkv", ProbeResult::Video},        {"mpeg4.avi", ProbeResult::Video},
      {"cover.mp4", ProbeResult::Video},        {"動画.mp4", ProbeResult::Video},
      {"tone.wav", ProbeResult::NotVideo},      {"song.m4a", ProbeResult::NotVideo},
      {"cover.png", ProbeResult::NotVideo},     {"notes.txt", ProbeResult::Unreadable},
      {"truncated.mp4", ProbeResult::Unreadable}, {"empty.mp4", ProbeResult::Unreadable},
      {"missing.mp4", ProbeResult::Unreadable},
  };
  for (const auto& c : cases) {
    // EXPECT, unlike ASSERT, lets the remaining rows run after a mismatch, and the name tells
    // which row failed.
    EXPECT_EQ(ProbeVideo((fixtures + "/" + c.name).c_str()), c.result) << c.name;
  }
}
