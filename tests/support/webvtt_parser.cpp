/*
 * Splits a WebVTT file into lines and walks them once: the signature, the header up to a blank
 * line, then blocks that are either comments or cues. A cue's timing line goes through
 * ParseTimings to ParseWebVttTimestamp, where -1 stands for malformed text. The first broken rule
 * ends the walk with error set and valid still false, and the cues read before it stay in the
 * track. valid becomes true only after the last block has passed.
 */
#include "support/webvtt_parser.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The file's lines: CRLF, LF and CR all end one.
std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < file.size(); ++i) {
    const char c = file[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < file.size() && file[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // A last line without a line end still counts, while a final line end adds no empty line: "a\nb"
  // and "a\nb\n" both give two lines.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Digits from at, at least min of them; their value, or -1.
int64_t Digits(const std::string& text, size_t& at, size_t min, size_t max) {
  // Stops after max digits and leaves the rest for the caller to refuse: "123" with min and max 2
  // gives 12, with at on the 3.
  const size_t start = at;
  int64_t value = 0;
  while (at < text.size() && IsDigit(text[at]) && at - start < max) value = value * 10 + (text[at++] - '0');
  return at - start < min ? -1 : value;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// "start --> end [settings]".
bool ParseTimings(const std::string& line, WebVttCue& cue) {
  // "00:01.000 --> 00:02.500 line:0" gives 1000, 2500 and "line:0". White space is required on
  // both sides of the arrow.
  const size_t arrow = line.find("-->");
  if (arrow == std::string::npos) return false;
  size_t startEnd = arrow;
  if (startEnd == 0 || !IsSpace(line[startEnd - 1])) return false;
  while (startEnd > 0 && IsSpace(line[startEnd - 1])) --startEnd;
  size_t endStart = arrow + 3;
  if (endStart >= line.size() || !IsSpace(line[endStart])) return false;
  while (endStart < line.size() && IsSpace(line[endStart])) ++endStart;
  size_t endEnd = endStart;
  while (endEnd < line.size() && !IsSpace(line[endEnd])) ++endEnd;
  cue.startMs = ParseWebVttTimestamp(line.substr(0, startEnd));
  cue.endMs = ParseWebVttTimestamp(line.substr(endStart, endEnd - endStart));
  size_t settings = endEnd;
  while (settings < line.size() && IsSpace(line[settings])) ++settings;
  // Without settings the index equals the line's size, for which substr gives an empty string.
  cue.settings = line.substr(settings);
  return cue.startMs >= 0 && cue.endMs >= 0;
}

}  // namespace

int64_t ParseWebVttTimestamp(const std::string& text) {
  size_t at = 0;
  int64_t first = Digits(text, at, 2, 18);
  if (first < 0 || at >= text.size() || text[at] != ':') return -1;
  // The first number is taken as minutes until a second colon shows it was hours. at started at 0,
  // so it is also the count of digits: "01:02.003" gives 62003, and "100:00:01.500" gives
  // 360001500.
  const size_t firstDigits = at;
  ++at;
  int64_t second = Digits(text, at, 2, 2);
  if (second < 0) return -1;
  int64_t hours = 0, minutes = first, seconds = second;
  if (at < text.size() && text[at] == ':') {  // hours present: any count of two or more digits
    ++at;
    hours = first;
    minutes = second;
    seconds = Digits(text, at, 2, 2);
    if (seconds < 0) return -1;
  } else if (firstDigits != 2) {
    return -1;  // minutes are exactly two digits
  }
  if (at >= text.size() || text[at] != '.') return -1;
  ++at;
  const int64_t ms = Digits(text, at, 3, 3);
  // Text left over, such as a fourth digit of milliseconds, is refused here.
  if (ms < 0 || at != text.size() || minutes > 59 || seconds > 59) return -1;
  return ((hours * 60 + minutes) * 60 + seconds) * 1000 + ms;
}

WebVttTrack ParseWebVtt(const std::string& file) {
  WebVttTrack track;
  std::string body = file;
  if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
  const std::vector<std::string> lines = Lines(body);
  // Takes a line index from 0 and reports it counted from 1.
  auto fail = [&track](size_t line, const std::string& why) {
    track.error = "line " + std::to_string(line + 1) + ": " + why;
    return track;
  };
  if (lines.empty() || lines[0].compare(0, 6, "WEBVTT") != 0 ||
      (lines[0].size() > 6 && !IsSpace(lines[0][6]))) {
    return fail(0, "no WEBVTT signature");
  }
  size_t i = 1;
  while (i < lines.size() && !lines[i].empty()) {  // header lines
    if (lines[i].find("-->") != std::string::npos) return fail(i, "a cue in the header");
    ++i;
  }
  while (i < lines.size()) {
    while (i < lines.size() && lines[i].empty()) ++i;
    if (i >= lines.size()) break;
    const size_t blockStart = i;
    // The block holds at least one line, since the blank ones were skipped above, so block[0]
    // exists. blockStart plus an index into the block gives the line for an error.
    std::vector<std::string> block;
    while (i < lines.size() && !lines[i].empty()) block.push_back(lines[i++]);
    const std::string& head = block[0];
    // "NOTE" must stand alone or be followed by a space or tab; "NOTES" is read as a cue
    // identifier.
    if (head.compare(0, 4, "NOTE") == 0 && (head.size() == 4 || IsSpace(head[4]))) {
      for (const std::string& line : block) {
        if (line.find("-->") != std::string::npos) return fail(blockStart, "\"-->\" in a comment");
      }
      continue;
    }
    WebVttCue cue;
    size_t timings = 0;
    if (head.find("-->") == std::string::npos) {
      cue.identifier = head;
      timings = 1;
      if (block.size() < 2) return fail(blockStart, "a block without cue timings");
    }
    if (!ParseTimings(block[timings], cue)) return fail(blockStart + timings, "bad cue timings");
    if (cue.endMs <= cue.startMs) return fail(blockStart + timings, "a cue that ends before it starts");
    // Equal starts pass, and only starts are compared, so cues may overlap.
    if (!track.cues.empty() && cue.startMs < track.cues.back().startMs) {
      return fail(blockStart + timings, "cues out of order");
    }
    for (size_t k = timings + 1; k < block.size(); ++k) {
      if (block[k].find("-->") != std::string::npos) return fail(blockStart + k, "\"-->\" in a payload");
      if (!cue.text.empty()) cue.text += '\n';
      cue.text += block[k];
    }
    track.cues.push_back(cue);
  }
  track.valid = true;
  return track;
}
