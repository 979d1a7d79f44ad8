#include "imaging/time_stamp.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "imaging/builtin_font.h"
#include "imaging/media_time.h"
#include "imaging/utf8.h"

namespace {

struct LibraryCloser {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceCloser {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
struct ConfigCloser {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternCloser {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Library = std::unique_ptr<FT_LibraryRec_, LibraryCloser>;
using FacePointer = std::unique_ptr<FT_FaceRec_, FaceCloser>;
using Config = std::unique_ptr<FcConfig, ConfigCloser>;
struct CharSetCloser {
  void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
using Pattern = std::unique_ptr<FcPattern, PatternCloser>;
using CharSet = std::unique_ptr<FcCharSet, CharSetCloser>;

constexpr int32_t kDefaultEm = 12;
// The built-in font's pixels are drawn as squares of this size, which brings its 7-row digits
// near the digit height of a 9-point face.
constexpr int32_t kBuiltinScale = 2;

// One rendered character: a coverage map placed relative to the pen position on the baseline.
struct Glyph {
  bool ready = false;
  int32_t left = 0;   // columns from the pen position to the map's left edge
  int32_t top = 0;    // rows from the map's top row down to the baseline
  int32_t width = 0;  // columns of the map
  int32_t rows = 0;
  int64_t advance = 0;            // 1/64 pixels
  std::vector<uint8_t> coverage;  // rows x width, top row first; 0 background, 255 full
  // The coverage repeated for each byte of a 24-bit and a 32-bit pixel (0 for the fourth byte,
  // which keeps it unchanged).
  std::vector<uint8_t> spread[2];
};

void SpreadCoverage(Glyph& glyph) {
  for (int k = 0; k < 2; ++k) {
    const size_t bytes = 3 + static_cast<size_t>(k);
    glyph.spread[k].assign(glyph.coverage.size() * bytes, 0);
    for (size_t i = 0; i < glyph.coverage.size(); ++i) {
      for (size_t c = 0; c < 3; ++c) glyph.spread[k][i * bytes + c] = glyph.coverage[i];
    }
  }
}

// The em height, in pixels, that a height asks for; also the size handed to fontconfig.
int64_t EmForHeight(int32_t height) {
  const int64_t em = height < 0 ? -int64_t{height} : height > 0 ? height : kDefaultEm;
  return std::min<int64_t>(em, FontHandle::kMaxPixels);
}

// Blends a colour into n bytes by per-byte coverage: coverage 0 leaves a byte exactly as it was,
// 255 gives exactly the colour, others round(colour * a / 255 + byte * (255 - a) / 255).
// Coverage and colour are spread to one byte per channel beforehand, so this is one loop over
// bytes that the compiler vectorises; every step fits 16 bits (at most 255 * 255 + 128 + 254),
// which lets it work on eight or sixteen bytes at a time.
void BlendBytes(uint8_t* __restrict dst, const uint8_t* __restrict coverage,
                const uint8_t* __restrict colour, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    const uint16_t a = coverage[i];
    const auto v = static_cast<uint16_t>(colour[i] * a + dst[i] * (255 - a) + 128);
    dst[i] = static_cast<uint8_t>(static_cast<uint16_t>(v + (v >> 8)) >> 8);
  }
}

template <int kBytes>
void FillRow(uint8_t* __restrict dst, int64_t n, const uint32_t bgr[3]) {
  const auto b = static_cast<uint8_t>(bgr[0]), g = static_cast<uint8_t>(bgr[1]),
             r = static_cast<uint8_t>(bgr[2]);
  for (int64_t i = 0; i < n; ++i) {
    uint8_t* p = dst + i * kBytes;
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
}

// 0x00BBGGRR as bytes in memory order: blue, green, red.
void ColourBytes(uint32_t colour, uint32_t bgr[3]) {
  bgr[0] = (colour >> 16) & 0xFF;
  bgr[1] = (colour >> 8) & 0xFF;
  bgr[2] = colour & 0xFF;
}

// The part of a w x h block at (x, y) that lies inside the target; false when none does.
struct Span {
  int64_t x0, y0, x1, y1;
};
bool ClipToSurface(const Surface& target, int64_t x, int64_t y, int64_t w, int64_t h, Span& span) {
  span.x0 = std::max<int64_t>(x, 0);
  span.y0 = std::max<int64_t>(y, 0);
  span.x1 = std::min<int64_t>(x + w, target.width());
  span.y1 = std::min<int64_t>(y + h, target.height());
  return span.x0 < span.x1 && span.y0 < span.y1;
}

uint8_t* RowAddress(const Surface& target, int64_t x, int64_t y) {
  return target.bits() + target.lastRowOffset() - y * target.stride() + x * target.bytesPerPixel();
}

void FillBox(Surface& target, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t colour) {
  Span s;
  if (!ClipToSurface(target, x, y, w, h, s)) return;
  uint32_t bgr[3];
  ColourBytes(colour, bgr);
  for (int64_t row = s.y0; row < s.y1; ++row) {
    uint8_t* dst = RowAddress(target, s.x0, row);
    if (target.bytesPerPixel() == 4) {
      FillRow<4>(dst, s.x1 - s.x0, bgr);
    } else {
      FillRow<3>(dst, s.x1 - s.x0, bgr);
    }
  }
}

// colourRow holds the colour's bytes repeated over at least the glyph's width.
void BlendGlyph(Surface& target, int64_t x, int64_t y, const Glyph& glyph,
                const uint8_t* colourRow) {
  Span s;
  if (glyph.coverage.empty() || !ClipToSurface(target, x, y, glyph.width, glyph.rows, s)) return;
  const int64_t bytes = target.bytesPerPixel();
  const uint8_t* spread = glyph.spread[bytes - 3].data();
  for (int64_t row = s.y0; row < s.y1; ++row) {
    const uint8_t* src = spread + ((row - y) * glyph.width + (s.x0 - x)) * bytes;
    BlendBytes(RowAddress(target, s.x0, row), src, colourRow, (s.x1 - s.x0) * bytes);
  }
}

// Copies a FreeType bitmap (8-bit grey or 1-bit) into a coverage map; other formats stay blank.
void CopyBitmap(const FT_Bitmap& bitmap, Glyph& glyph) {
  const auto width = static_cast<int32_t>(bitmap.width);
  const auto rows = static_cast<int32_t>(bitmap.rows);
  if (width <= 0 || rows <= 0 || bitmap.buffer == nullptr) return;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return;
  glyph.width = width;
  glyph.rows = rows;
  glyph.coverage.assign(static_cast<size_t>(width) * static_cast<size_t>(rows), 0);
  // A negative pitch means the rows are stored bottom-up: the top row is the last in memory.
  const unsigned char* first = bitmap.buffer;
  if (bitmap.pitch < 0) first -= static_cast<ptrdiff_t>(bitmap.pitch) * (rows - 1);
  const uint32_t grays = bitmap.num_grays > 1 ? bitmap.num_grays - 1u : 255u;
  for (int32_t row = 0; row < rows; ++row) {
    const unsigned char* src = first + static_cast<ptrdiff_t>(bitmap.pitch) * row;
    uint8_t* dst = glyph.coverage.data() + static_cast<size_t>(row) * width;
    for (int32_t col = 0; col < width; ++col) {
      if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        dst[col] = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
      } else {
        dst[col] = static_cast<uint8_t>(std::min<uint32_t>(src[col] * 255u / grays, 255u));
      }
    }
  }
}

// Sizes a face for height: a scalable face by its em (negative height) or by its ascender plus
// descender (positive height); a face of fixed sizes takes the strike nearest the em asked for.
bool SetSize(FT_Face face, int32_t height) {
  if (FT_IS_SCALABLE(face)) {
    FT_Size_RequestRec request{};
    request.type = height > 0 ? FT_SIZE_REQUEST_TYPE_REAL_DIM : FT_SIZE_REQUEST_TYPE_NOMINAL;
    request.height = static_cast<FT_Long>(EmForHeight(height) * 64);
    if (FT_Request_Size(face, &request) != 0) return false;
    if (face->size->metrics.y_ppem <= FontHandle::kMaxPixels) return true;
    // A line height whose em exceeds the limit is drawn at the largest em instead.
    request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    request.height = FontHandle::kMaxPixels * 64;
    return FT_Request_Size(face, &request) == 0;
  }
  if (face->num_fixed_sizes <= 0) return false;
  const int64_t wanted = EmForHeight(height) * 64;
  FT_Int best = 0;
  for (FT_Int i = 1; i < face->num_fixed_sizes; ++i) {
    const auto distance = [&](FT_Int k) {
      const int64_t d = face->available_sizes[k].y_ppem - wanted;
      return d < 0 ? -d : d;
    };
    if (distance(i) < distance(best)) best = i;
  }
  return FT_Select_Size(face, best) == 0;
}

// Asks fontconfig for the file of the nearest match to the face name. The configuration is loaded
// afresh for each font, which happens once per run, so that it always reflects the environment.
// With text, the match must also hold every character of it that fontconfig knows a font for, so a
// name in another script draws in a face that has its letters.
bool MatchFont(const char* faceName, int32_t weight, int64_t em, const char* text,
               std::string& file, int& index) {
  const Config config(FcInitLoadConfigAndFonts());
  if (!config) return false;
  const Pattern pattern(FcPatternCreate());
  if (!pattern) return false;
  if (faceName != nullptr && *faceName != '\0') {
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(faceName));
  }
  if (weight > 0) {
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(std::min(weight, 1000)));
  }
  FcPatternAddDouble(pattern.get(), FC_PIXEL_SIZE, static_cast<double>(em));
  if (text != nullptr) {
    const CharSet wanted(FcCharSetCreate());
    if (!wanted) return false;
    bool beyondAscii = false;
    for (const char* p = text; *p != '\0';) {
      const char32_t c = NextCodePoint(p);
      if (c >= 0x80) beyondAscii = FcCharSetAddChar(wanted.get(), c) || beyondAscii;
    }
    if (beyondAscii) FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
  }
  if (!FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern)) return false;
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  const Pattern match(FcFontMatch(config.get(), pattern.get(), &result));
  if (!match) return false;
  FcChar8* path = nullptr;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &path) != FcResultMatch || path == nullptr) {
    return false;
  }
  int faceIndex = 0;
  if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &faceIndex) != FcResultMatch) faceIndex = 0;
  file = reinterpret_cast<const char*>(path);
  index = faceIndex;
  return true;
}

}  // namespace

// A font ready to draw: its line metrics and a cache of rendered glyphs, one slot per code point
// below 256 and a map for the rest. A FreeType face renders a glyph the first time it is drawn;
// the built-in font has every slot below 256 filled from the start and no face.
struct FontHandle::Face {
  Library library;
  FacePointer face;  // declared after the library, so it is freed first
  std::string file;
  int32_t ascent = 0;
  int32_t descent = 0;
  std::array<Glyph, 256> glyphs;
  std::unordered_map<char32_t, Glyph> wideGlyphs;

  const Glyph& GlyphFor(char32_t c) {
    if (c >= glyphs.size() && !face) return glyphs[0];  // the built-in font's blank
    Glyph& glyph = c < glyphs.size() ? glyphs[c] : wideGlyphs[c];
    if (glyph.ready || !face) return glyph;
    glyph.ready = true;
    // A character the face lacks draws its missing-glyph shape.
    const FT_UInt index = FT_Get_Char_Index(face.get(), c);
    if (FT_Load_Glyph(face.get(), index, FT_LOAD_DEFAULT) != 0) return glyph;
    FT_GlyphSlot slot = face->glyph;
    glyph.advance = slot->advance.x;
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return glyph;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    CopyBitmap(slot->bitmap, glyph);
    SpreadCoverage(glyph);
    return glyph;
  }
};

namespace {

FontHandle::Face MakeBuiltinFace() {
  FontHandle::Face font;
  font.ascent = (kBuiltinGlyphRows + 1) * kBuiltinScale;
  font.descent = 2 * kBuiltinScale;
  const BuiltinGlyph* space = FindBuiltinGlyph(' ');
  for (int c = 0; c < 256; ++c) {
    Glyph& glyph = font.glyphs[c];
    glyph.ready = true;
    const BuiltinGlyph* source = FindBuiltinGlyph(static_cast<unsigned char>(c));
    if (source == nullptr) source = space;
    glyph.advance = int64_t{source->width + 1} * kBuiltinScale * 64;
    glyph.top = kBuiltinGlyphRows * kBuiltinScale;
    glyph.width = source->width * kBuiltinScale;
    glyph.rows = kBuiltinGlyphRows * kBuiltinScale;
    glyph.coverage.assign(static_cast<size_t>(glyph.width) * glyph.rows, 0);
    for (int32_t row = 0; row < glyph.rows; ++row) {
      for (int32_t col = 0; col < glyph.width; ++col) {
        const int bit = kBuiltinGlyphColumns - 1 - col / kBuiltinScale;
        if (source->rows[row / kBuiltinScale] & (1 << bit)) {
          glyph.coverage[static_cast<size_t>(row) * glyph.width + col] = 255;
        }
      }
    }
    SpreadCoverage(glyph);
  }
  return font;
}

FontHandle::Face& BuiltinFace() {
  static FontHandle::Face font = MakeBuiltinFace();
  return font;
}

}  // namespace

FontHandle::FontHandle() = default;
FontHandle::~FontHandle() = default;

int32_t FontHandle::HeightForPoints(int32_t points) {
  const int64_t product = int64_t{points} * 96;
  int64_t pixels = product / 72;
  const int64_t rest = product % 72;
  if (2 * (rest < 0 ? -rest : rest) >= 72) pixels += product < 0 ? -1 : 1;
  pixels = std::clamp<int64_t>(pixels, -INT32_MAX, INT32_MAX);
  return static_cast<int32_t>(-pixels);
}

int FontHandle::Create(int32_t height, int32_t weight, int32_t charSet, const char* faceName) {
  (void)charSet;  // fontconfig matches by face name; the character set has no counterpart there
  Release();
  std::string file;
  int index = 0;
  if (!MatchFont(faceName, weight, EmForHeight(height), nullptr, file, index)) return 0;
  return CreateFromFile(file.c_str(), index, height);
}

int FontHandle::CreateForText(int32_t height, const char* faceName, const char* text) {
  Release();
  std::string file;
  int index = 0;
  if (!MatchFont(faceName, 400, EmForHeight(height), text, file, index)) return 0;
  return CreateFromFile(file.c_str(), index, height);
}

int FontHandle::CreateFromFile(const char* path, int32_t index, int32_t height) {
  Release();
  if (path == nullptr || index < 0) return 0;
  auto font = std::make_unique<Face>();
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return 0;
  font->library.reset(library);
  FT_Face face = nullptr;
  if (FT_New_Face(library, path, index, &face) != 0) return 0;
  font->face.reset(face);
  if (!SetSize(face, height)) return 0;
  const FT_Size_Metrics& metrics = face->size->metrics;
  // Line metrics may be fractional for unhinted faces; rounding outward keeps every glyph's
  // ascent and descent inside the line box.
  font->ascent = static_cast<int32_t>((std::max<FT_Pos>(metrics.ascender, 0) + 63) / 64);
  font->descent = static_cast<int32_t>((std::max<FT_Pos>(-metrics.descender, 0) + 63) / 64);
  if (font->ascent + font->descent <= 0) font->ascent = metrics.y_ppem;
  font->file = path;
  face_ = std::move(font);
  return 1;
}

void FontHandle::Release() { face_.reset(); }

const char* FontHandle::fileName() const { return face_ ? face_->file.c_str() : ""; }

MemoryDC::~MemoryDC() { Release(); }

int MemoryDC::Create() {
  Release();
  created_ = true;
  return 1;
}

void MemoryDC::Release() {
  font_ = nullptr;
  textColour_ = 0x000000;
  backColour_ = 0xFFFFFF;
  transparent_ = false;
  created_ = false;
}

FontHandle* MemoryDC::Select(FontHandle* font) {
  FontHandle* previous = font_;
  font_ = font;
  return previous;
}

void MemoryDC::SetTransparent(int flag) { transparent_ = flag != 0; }

uint32_t MemoryDC::SetTextColour(uint32_t colour) {
  const uint32_t previous = textColour_;
  textColour_ = colour;
  return previous;
}

uint32_t MemoryDC::SetBackColour(uint32_t colour) {
  const uint32_t previous = backColour_;
  backColour_ = colour;
  return previous;
}

FontHandle::Face& MemoryDC::SelectedFace() const {
  return font_ != nullptr && font_->face_ ? *font_->face_ : BuiltinFace();
}

void MemoryDC::TextExtent(const char* text, int32_t& width, int32_t& height) const {
  width = height = 0;
  if (text == nullptr || *text == '\0') return;
  FontHandle::Face& face = SelectedFace();
  int64_t advance = 0;
  for (const char* p = text; *p != '\0';) advance += face.GlyphFor(NextCodePoint(p)).advance;
  width = static_cast<int32_t>(std::min<int64_t>((advance + 32) / 64, INT32_MAX));
  height = face.ascent + face.descent;
}

void MemoryDC::TextOut(Surface& target, int64_t x, int64_t y, const char* text) const {
  if (!created_ || target.IsEmpty() || text == nullptr || *text == '\0') return;
  if (target.bytesPerPixel() != 3 && target.bytesPerPixel() != 4) return;
  FontHandle::Face& face = SelectedFace();
  if (!transparent_) {
    int32_t width = 0, height = 0;
    TextExtent(text, width, height);
    FillBox(target, x, y, width, height, backColour_);
  }
  const int64_t baseline = y + face.ascent;
  // The text colour repeated over the widest glyph, in the target's pixel layout.
  int32_t widest = 0;
  for (const char* p = text; *p != '\0';) {
    widest = std::max(widest, face.GlyphFor(NextCodePoint(p)).width);
  }
  const size_t bytes = static_cast<size_t>(target.bytesPerPixel());
  std::vector<uint8_t> colourRow(static_cast<size_t>(widest) * bytes, 0);
  uint32_t bgr[3];
  ColourBytes(textColour_, bgr);
  for (size_t i = 0; i < colourRow.size(); i += bytes) {
    for (size_t c = 0; c < 3; ++c) colourRow[i + c] = static_cast<uint8_t>(bgr[c]);
  }
  int64_t pen = 0;  // 1/64 pixels from x
  for (const char* p = text; *p != '\0';) {
    const Glyph& glyph = face.GlyphFor(NextCodePoint(p));
    BlendGlyph(target, x + (pen + 32) / 64 + glyph.left, baseline - glyph.top, glyph,
               colourRow.data());
    pen += glyph.advance;
  }
}

int32_t MemoryDC::InkAbove(const char* text) const {
  if (text == nullptr) return 0;
  FontHandle::Face& face = SelectedFace();
  int32_t above = 0;
  for (const char* p = text; *p != '\0';) {
    above = std::max(above, face.GlyphFor(NextCodePoint(p)).top - face.ascent);
  }
  return above;
}

int FormatTimeStamp(int64_t position, char out[32]) {
  const auto ms = static_cast<uint32_t>(static_cast<uint64_t>(position / kMediaTimePerMillisecond));
  const uint32_t hours = ms / 3600000u;
  const uint32_t minutes = (ms % 3600000u) / 60000u;
  const uint32_t seconds = (ms % 60000u) / 1000u;
  const uint32_t millis = ms % 1000u;
  return std::snprintf(out, 32, "%02u:%02u:%02u:%03u", hours, minutes, seconds, millis);
}

void DrawTimeStamp(MemoryDC& dc, Surface& target, int64_t position, int32_t x, int32_t y,
                   int32_t width, int32_t height) {
  char text[32];
  FormatTimeStamp(position, text);
  int32_t textWidth = 0, textHeight = 0;
  dc.TextExtent(text, textWidth, textHeight);
  // 64-bit, so that a rectangle near the ends of the 32-bit range cannot overflow.
  int64_t left = int64_t{x} + width - textWidth - 1;
  int64_t top = int64_t{y} + height - textHeight - 1;
  if (left < x) left = x;
  if (top < y) top = y;
  dc.TextOut(target, left, top, text);
}
