// Converts decoded frames into the layout of a grab: 32-bit blue, green, red and one unused
// byte, bottom row first, no gap between rows. The colour matrix and range are the frame's own
// (an untagged frame's guessed as players do), HDR and wide-gamut frames are rendered for an
// SDR BT.709 screen, every frame is scaled to the size the video was opened with, and the
// picture is turned as the stream's rotation says. It knows nothing of
// files or decoders: a frame made in memory converts as one from a decoder does.
//
// Included by the frame source's .cpp files and their tests only: the FFmpeg frame type it
// takes is declared here, never defined.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "imaging/row_runner.h"
#include "imaging/surface.h"

struct AVFrame;

class FrameConverter {
 public:
  FrameConverter();
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // Each frame is scaled to width x height, flipped left to right when mirrored, and then turned
  // counterclockwise by rotation degrees (0, 90, 180 or 270), so a grab is width x height, or
  // height x width when turned sideways.
  void SetSize(int32_t width, int32_t height, int rotation, bool mirrored = false);

  // The brightest the stream says it holds, in cd/m2, for PQ frames that do not say it
  // themselves; 0 (the default) when it says nothing.
  void SetStatedPeak(double nits) { statedPeakNits_ = nits; }

  // HDR and wide-gamut frames are rendered in parts of rows through runner on threads threads
  // (those of the decoder, idle while its frame is converted), or one part after the other on
  // the calling thread when no runner is set or threads is below 2. The bytes are the same
  // either way.
  void SetRowRunner(RowRunner runner, int threads) {
    rowRunner_ = std::move(runner);
    rowThreads_ = threads;
  }

  // Writes frame into destination, which holds the turned picture's width * height * 4 bytes.
  // False when the frame's format cannot be converted or memory runs out.
  bool Convert(const AVFrame* frame, uint8_t* destination);

  // Whether frame can be converted in bands of rows: a picture of the size the video was opened
  // with, not turned, held in reference-counted buffers, as decoded frames are. Mirrored ones
  // can. Any other frame is converted whole.
  bool ConvertsInBands(const AVFrame* frame) const;

  // Converts frame as Convert does, a band of at most bandRows rows at a time from the top, so
  // that the whole picture is never held: each band is handed to take as a 32-bit picture of
  // the grab's width whose memory row j (from bits()) is row firstRow + j of the picture, counted
  // from the top, with the bytes Convert writes for that row. False, with some bands handed
  // over or none, when the frame cannot be converted so or memory runs out.
  using BandTaker = std::function<void(const Surface& band, int32_t firstRow)>;
  bool ConvertInBands(const AVFrame* frame, int32_t bandRows, const BandTaker& take);

 private:
  struct State;
  struct Setup {
    bool rendering = false;  // through the colour table, not the scaler
    bool grey = false;
    bool fullRange = false;
  };
  bool Prepare(const AVFrame* frame, Setup& setup);
  bool Render(const AVFrame* frame, uint8_t* converted, int64_t stride);
  bool ConvertBand(const AVFrame* frame, const Setup& setup, int32_t firstRow, int32_t rows,
                   uint8_t* out, int64_t stride);
  bool RendersInParts() const { return rowRunner_ && rowThreads_ > 1; }
  void RenderInParts(const AVFrame* frame, uint8_t* out, int64_t stride) const;
  bool RenderBandsAtOnce(const AVFrame* frame, int32_t bandRows, const BandTaker& take);

  std::unique_ptr<State> state_;
  double statedPeakNits_ = 0.0;
  RowRunner rowRunner_;
  int rowThreads_ = 1;
};

// The converter's colour matrix (an SWS_CS_* value) for a frame tagged with colourSpace (an
// AVColorSpace value, possibly none of them) of width x height: untagged frames of 1280
// columns or more, or of more than 576 rows, are taken for high definition.
int ConversionMatrix(int colourSpace, int32_t width, int32_t height);

// Whether a frame of pixelFormat (an AVPixelFormat value) tagged with colourRange (an
// AVColorRange value) uses the full range of its samples.
bool IsFullRange(int pixelFormat, int colourRange);

// Copies a top-down picture of width x height 4-byte pixels, rows stride bytes apart, into
// destination turned counterclockwise by rotation degrees (0, 90, 180 or 270), bottom row
// first and without a gap between rows.
void TurnPicture(const uint8_t* source, int64_t stride, int32_t width, int32_t height,
                 int rotation, uint8_t* destination);
