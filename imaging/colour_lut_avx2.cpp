// The colour tables' row passes built for AVX2. This file alone among the colour rendering's is
// built with -mavx2; its functions run only after colour_lut.cpp has seen the processor report
// AVX2. The passes are those of colour_rows.h, computed in the same order without fused
// multiply-adds, so they give the same bits as the portable build.
#include "imaging/colour_rows.h"

#if FRAMESHEET_COLOUR_AVX2

void ShapeRowAvx2(bool convertPrimaries, bool toneCurve, float* red, float* green, float* blue,
                  int count, const float* m, float top, float* before) {
  ShapeRowOfKind(convertPrimaries, toneCurve, red, green, blue, count, m, top, before);
}

void ClipSharesAvx2(float* red, float* green, float* blue, float* share, int count) {
  ClipShares(red, green, blue, share, count);
}

#endif
