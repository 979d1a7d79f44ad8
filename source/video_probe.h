// A quick look at a file to tell whether it holds a video, without decoding anything.
#pragma once

enum class ProbeResult {
  Video,       // a container with a video stream that FFmpeg can decode
  NotVideo,    // a file FFmpeg reads that holds no such stream (sound, a still picture, text)
  // no container FFmpeg recognises, one whose header cannot be read, or one refused for what it
  // is (a playlist or another list of files)
  Unreadable,
};

// Reads the container's header of the file at path (taken as a file name, never as a URL), and
// its first packets only when the header lists no streams. Prints nothing.
ProbeResult ProbeVideo(const char* path);
