// Reads the frame index that the fixture clips of tests/make_fixtures.sh draw into every frame.
#pragma once

#include <cstdint>
#include <string>

// The index shown in a 32-bit bottom-up picture (blue, green, red, unused) of width x height,
// the clip's picture having been turned counterclockwise by rotation degrees (0, 90, 180, 270).
// -1 when the picture holds no index: a bar that is neither black nor white, or grey where the
// bars belong (a picture turned the wrong way).
int ReadFrameIndex(const uint8_t* pixels, int32_t width, int32_t height, int rotation);

// The path of a fixture file: $FRAMESHEET_FIXTURES/name.
std::string FixturePath(const std::string& name);
