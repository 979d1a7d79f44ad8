// A strict reader of WebVTT files, written from the W3C WebVTT file syntax, so the tests check
// the tracks against the format rather than against the code that wrote them: the signature and
// header, blocks apart by blank lines, cue timings with timestamps of two-digit minutes and
// seconds (0 to 59) and three-digit milliseconds, end after start, cues in order of start, no
// "-->" in a payload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WebVttCue {
  std::string identifier;
  int64_t startMs = 0;
  int64_t endMs = 0;
  std::string settings;
  std::string text;  // the payload's lines joined by '\n'
};

struct WebVttTrack {
  bool valid = false;
  std::string error;  // the first rule broken, with its line number
  std::vector<WebVttCue> cues;
};

WebVttTrack ParseWebVtt(const std::string& file);

// A timestamp ([hh+:]mm:ss.ttt) in milliseconds; -1 when it does not follow the syntax.
int64_t ParseWebVttTimestamp(const std::string& text);
