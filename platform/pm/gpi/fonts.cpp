// The public font catalogue (bitmap fonts with fixed metrics), logical fonts
// per presentation space, text drawing and text extents.
//
// A character of a proportional catalogue font advances by the width of the
// DejaVu glyph it is drawn with (a table generated from the font files, so
// text extents are the same on every machine); a fixed-pitch font's
// characters, and characters no glyph draws, advance by the average width.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "../core/pm_internal.h"
#include "gpi_internal.h"

namespace pm::gpi {

namespace {

//  face, points, max baseline extent, max descender, average width, max char
//  increment, em increment, subscript height, subscript offset, fixed pitch,
//  search target.
// The default font is the first row. Two rows serve the outline's searches:
// an extent between 5h/4 and 2h of the default font (Tms Rmn 14), and an
// extent equal to the default font's subscript height (System Monospaced 6);
// no other row matches either search.
const FontFace kFonts[] = {
    {"System Proportional", 10, 16, 4, 8, 16, 10, 10, 2, false, false},
    {"System Monospaced", 10, 16, 4, 8, 8, 8, 10, 2, true, false},
    {"System Monospaced", 6, 10, 2, 5, 5, 5, 6, 1, true, true},
    {"Tms Rmn", 8, 13, 3, 6, 12, 8, 8, 2, false, false},
    {"Tms Rmn", 10, 16, 4, 7, 14, 9, 10, 2, false, false},
    {"Tms Rmn", 14, 22, 5, 10, 20, 13, 14, 3, false, true},
    {"Helv", 8, 13, 3, 6, 12, 8, 8, 2, false, false},
    {"Helv", 10, 16, 4, 7, 14, 9, 10, 2, false, false},
    {"Helv", 12, 19, 4, 9, 18, 11, 12, 2, false, false},
};

// When set, the catalogue leaves out the rows marked as search targets.
std::atomic<bool> g_search_fonts_removed{false};

// The outline face a family is drawn with.
struct FamilyRow {
  // Matched without regard to case.
  const char* family;
  // The outline face whose glyph-width rows give the advances.
  const char* face;
};
// A family with no row here is drawn with kFallbackOutlineFace.
constexpr FamilyRow kFamilies[] = {
    {"System Proportional", "DejaVu Sans"},
    {"System Monospaced", "DejaVu Sans Mono"},
    {"Tms Rmn", "DejaVu Serif"},
    {"Helv", "DejaVu Sans"},
};

// Advances of code page 850 characters by outline face and em (scripts/glyph-widths).
struct GlyphWidths {
  const char* face;
  // Compared with a font's ascender, which is its maximum baseline extent minus its descender.
  LONG em;
  // An entry of 0 means no glyph draws the character, so it advances by the average width.
  uint8_t width[256];
};
constexpr GlyphWidths kGlyphWidths[] = {
#include "glyph_widths.inc"
};

// Fixed-pitch fonts have no table. Others are found by outline face and ascender: Helv 10 looks
// for DejaVu Sans at 16 - 4 = 12. A font with no matching row gets null, so all its characters
// advance by the average width.
const uint8_t* widths_of(const FontFace& f) {
  if (f.fixed_pitch) return nullptr;
  const char* face = outline_face_of(f.face);
  LONG em = f.max_baseline_ext - f.max_descender;
  for (const GlyphWidths& w : kGlyphWidths)
    if (w.em == em && std::strcmp(w.face, face) == 0) return w.width;
  return nullptr;
}

// Valid only for a pointer into kFonts. Every catalogue entry is one, so a font's lMatch (this
// index plus 1) stays the same when the search rows are removed.
size_t index_of(const FontFace* f) { return size_t(f - kFonts); }

// Long names are cut to FACESIZE-1 characters, and the last byte is always a terminator.
void copy_name(CHAR* dst, const char* src) {
  std::strncpy(dst, src, FACESIZE - 1);
  dst[FACESIZE - 1] = 0;
}

}  // namespace

// Both lists are built once, on first use, and point into kFonts. The flag picks between them on
// every call.
const std::vector<const FontFace*>& font_catalogue() {
  static const std::vector<const FontFace*> all = [] {
    std::vector<const FontFace*> v;
    for (const FontFace& f : kFonts) v.push_back(&f);
    return v;
  }();
  static const std::vector<const FontFace*> reduced = [] {
    std::vector<const FontFace*> v;
    for (const FontFace& f : kFonts)
      if (!f.search_target) v.push_back(&f);
    return v;
  }();
  return g_search_fonts_removed ? reduced : all;
}

const FontFace& default_font() { return kFonts[0]; }

// A family with no row gets the fallback face.
const char* outline_face_of(const char* family) {
  for (const FamilyRow& r : kFamilies)
    if (strcasecmp(r.family, family) == 0) return r.face;
  return kFallbackOutlineFace;
}

LONG char_advance(const FontFace& f, unsigned char c) {
  const uint8_t* w = widths_of(f);
  return w && w[c] ? LONG(w[c]) : f.ave_char_width;
}

// Uses the same rule as char_advance, summed. A fixed-pitch font just multiplies: five characters
// of System Monospaced 10 advance 5 * 8 = 40.
LONG text_advance(const FontFace& f, const char* s, size_t n) {
  const uint8_t* w = widths_of(f);
  if (!w) return LONG(n) * f.ave_char_width;
  LONG sum = 0;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    sum += w[c] ? LONG(w[c]) : f.ave_char_width;
  }
  return sum;
}

// The record is zeroed first, so any field not set here is 0. Most values derive from the
// ascender: for System Proportional 10 it is 16 - 4 = 12, giving an x height of 6, a lower-case
// ascent of 9, a strikeout at 4 and a superscript offset of 6. The point sizes are in tenths, so
// 10 points gives 100.
void fill_metrics(const FontFace& f, bool italic, FONTMETRICS& fm) {
  fm = FONTMETRICS{};
  copy_name(fm.szFamilyname, f.face);
  copy_name(fm.szFacename, f.face);
  fm.usCodePage = 850;
  LONG ascender = f.max_baseline_ext - f.max_descender;
  fm.lEmHeight = ascender;
  fm.lXHeight = ascender / 2;
  fm.lMaxAscender = ascender;
  fm.lMaxDescender = f.max_descender;
  fm.lLowerCaseAscent = ascender * 3 / 4;
  fm.lLowerCaseDescent = f.max_descender;
  fm.lInternalLeading = 0;
  fm.lExternalLeading = 0;
  fm.lAveCharWidth = f.ave_char_width;
  fm.lMaxCharInc = f.max_char_inc;
  fm.lEmInc = f.em_inc;
  fm.lMaxBaselineExt = f.max_baseline_ext;
  fm.usWeightClass = 5;
  fm.usWidthClass = 5;
  fm.sXDeviceRes = 96;
  fm.sYDeviceRes = 96;
  fm.sFirstChar = 1;
  fm.sLastChar = 254;
  fm.sDefaultChar = 31;
  fm.sBreakChar = 31;
  fm.sNominalPointSize = SHORT(f.point_size * 10);
  fm.sMinimumPointSize = fm.sNominalPointSize;
  fm.sMaximumPointSize = fm.sNominalPointSize;
  fm.fsType = f.fixed_pitch ? FM_TYPE_FIXED : 0;
  fm.fsDefn = 0;  // bitmap
  fm.fsSelection = italic ? FM_SEL_ITALIC : 0;
  fm.fsCapabilities = 0;
  fm.lSubscriptXSize = f.ave_char_width;
  fm.lSubscriptYSize = f.subscript_y_size;
  fm.lSubscriptXOffset = 0;
  fm.lSubscriptYOffset = f.subscript_y_offset;
  fm.lSuperscriptXSize = f.ave_char_width;
  fm.lSuperscriptYSize = f.subscript_y_size;
  fm.lSuperscriptXOffset = 0;
  fm.lSuperscriptYOffset = ascender / 2;
  fm.lUnderscoreSize = 1;
  fm.lUnderscorePosition = 2;
  fm.lStrikeoutSize = 1;
  fm.lStrikeoutPosition = ascender / 3;
  fm.lMatch = LONG(index_of(&f) + 1);
}

// Takes effect on the next font_catalogue call, and lMatch values are unchanged.
void set_search_fonts_removed(bool removed) { g_search_fonts_removed = removed; }

}  // namespace pm::gpi

using namespace pm;
using namespace pm::gpi;

namespace {

// Text longer than this is refused, as the device drivers refuse it.
constexpr LONG kMaxTextChars = 512;

// Sets the error itself. A count of 0 is accepted even with a null string.
bool bad_text(LONG n, const CHAR* s) {
  if (n < 0 || n > kMaxTextChars || (n > 0 && !s)) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return true;
  }
  return false;
}

}  // namespace

// At most lMetricsLength bytes of the record are copied, so a short buffer receives its leading
// fields.
OS2API BOOL GpiQueryFontMetrics(HPS hps, LONG lMetricsLength, PFONTMETRICS pfmMetrics) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  if (lMetricsLength < 0 || (lMetricsLength > 0 && !pfmMetrics)) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return FALSE;
  }
  FontRef f = current_font(*ps);
  FONTMETRICS fm;
  fill_metrics(*f.face, f.italic, fm);
  std::memcpy(pfmMetrics, &fm, std::min(size_t(lMetricsLength), sizeof fm));
  return TRUE;
}

// Only public fonts match, and a null or empty face name matches every one. The records are
// written lMetricsLength bytes apart, each cut to the record's size. *plReqFonts becomes the
// number written, and the return is the number left over: 9 matches with 4 requested writes 4 and
// returns 5, while 0 requested just counts them.
OS2API LONG GpiQueryFonts(HPS hps, ULONG flOptions, PCSZ pszFacename, PLONG plReqFonts, LONG lMetricsLength,
                          PFONTMETRICS afmMetrics) {
  clear_error();
  GLock g(gpi_lock());
  if (!find_ps(hps)) return GPI_ALTERROR;
  if (!plReqFonts || *plReqFonts < 0 || lMetricsLength < 0 || (*plReqFonts > 0 && lMetricsLength > 0 && !afmMetrics)) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return GPI_ALTERROR;
  }
  std::vector<const FontFace*> match;
  if (flOptions & QF_PUBLIC)
    for (const FontFace* f : font_catalogue())
      if (!pszFacename || !*pszFacename || strcasecmp(pszFacename, f->face) == 0) match.push_back(f);
  LONG want = *plReqFonts;
  LONG given = std::min(want, LONG(match.size()));
  auto* out = reinterpret_cast<BYTE*>(afmMetrics);
  size_t copy = std::min(size_t(lMetricsLength), sizeof(FONTMETRICS));
  for (LONG i = 0; i < given && copy; ++i) {
    FONTMETRICS fm;
    fill_metrics(*match[size_t(i)], false, fm);
    std::memcpy(out + size_t(i) * size_t(lMetricsLength), &fm, copy);
  }
  *plReqFonts = given;
  return LONG(match.size()) - given;
}

// The id must be 1 to 254 and not in use, and attributes are required. A positive lMatch picks the
// catalogue row with that index plus 1. Otherwise the name must match without regard to case, and
// a non-zero extent or average width must match too. The first match in catalogue order wins. With
// none, the id still gets the default font and FONT_DEFAULT is returned.
OS2API LONG GpiCreateLogFont(HPS hps, STR8*, LONG lLcid, PFATTRS pfatAttrs) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return GPI_ERROR;
  if (lLcid < 1 || lLcid > 254) {
    set_gpi_error(PMERR_INVALID_SETID);
    return GPI_ERROR;
  }
  if (ps->fonts.count(lLcid)) {
    set_gpi_error(PMERR_SETID_IN_USE);
    return GPI_ERROR;
  }
  if (!pfatAttrs) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return GPI_ERROR;
  }
  const FATTRS& fa = *pfatAttrs;
  char face[FACESIZE + 1] = {};
  // The buffer is one byte longer than the name field, so a name that fills the field is still
  // terminated.
  std::memcpy(face, fa.szFacename, FACESIZE);
  const FontFace* found = nullptr;
  for (const FontFace* f : font_catalogue()) {
    bool ok = fa.lMatch > 0 ? LONG(index_of(f) + 1) == fa.lMatch
                            : strcasecmp(face, f->face) == 0 &&
                                  (!fa.lMaxBaselineExt || fa.lMaxBaselineExt == f->max_baseline_ext) &&
                                  (!fa.lAveCharWidth || fa.lAveCharWidth == f->ave_char_width);
    if (ok) {
      found = f;
      break;
    }
  }
  bool italic = (fa.fsSelection & FATTR_SEL_ITALIC) != 0;
  ps->fonts[lLcid] = FontRef{found ? found : &default_font(), italic};
  return found ? FONT_MATCH : FONT_DEFAULT;
}

// LCID_DEFAULT is always accepted; any other id must be one this space has created.
OS2API BOOL GpiSetCharSet(HPS hps, LONG llcid) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  if (llcid != LCID_DEFAULT && !ps->fonts.count(llcid)) {
    set_gpi_error(PMERR_INVALID_SETID);
    return FALSE;
  }
  ps->charset = llcid;
  return TRUE;
}

OS2API LONG GpiQueryCharSet(HPS hps) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  return ps ? ps->charset : LCID_ERROR;
}

// Deleting the current id returns the space to the default font.
OS2API BOOL GpiDeleteSetId(HPS hps, LONG lLcid) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  if (!ps->fonts.erase(lLcid)) {
    set_gpi_error(PMERR_INVALID_SETID);
    return FALSE;
  }
  if (ps->charset == lLcid) ps->charset = LCID_DEFAULT;
  return TRUE;
}

// The points are relative to the string's start on the baseline. For Helv 10 the top is 12 and the
// bottom -4, and the last point, (w,0), is where following text begins. Only the first lCount2
// points are written.
OS2API BOOL GpiQueryTextBox(HPS hps, LONG lCount1, PCH pchString, LONG lCount2, PPOINTL aptlPoints) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps || bad_text(lCount1, pchString)) return FALSE;
  if (lCount2 < 0 || lCount2 > TXTBOX_COUNT || (lCount2 > 0 && !aptlPoints)) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return FALSE;
  }
  const FontFace& f = *current_font(*ps).face;
  LONG w = text_advance(f, pchString, size_t(lCount1));
  LONG top = f.max_baseline_ext - f.max_descender, bottom = -f.max_descender;
  const POINTL box[TXTBOX_COUNT] = {{0, top}, {0, bottom}, {w, top}, {w, bottom}, {w, 0}};
  for (LONG i = 0; i < lCount2; ++i) aptlPoints[i] = box[i];
  return TRUE;
}

OS2API BOOL GpiQueryWidthArray(HPS hps, LONG lFirstChar, LONG lCount, PLONG alData) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps) return FALSE;
  // The range must lie within the 256 characters: a first character of 250 with a count of 6 is
  // accepted, and 7 is refused.
  if (lFirstChar < 0 || lCount < 0 || lFirstChar + lCount > 256 || (lCount > 0 && !alData)) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return FALSE;
  }
  const FontFace& f = *current_font(*ps).face;
  for (LONG i = 0; i < lCount; ++i) alData[i] = char_advance(f, static_cast<unsigned char>(lFirstChar + i));
  return TRUE;
}

namespace {

// The string's advance moves the current position along x only. Its callers' checks ensure s is
// null only when n is 0.
LONG draw_string(Ps& ps, POINTL at, LONG n, const CHAR* s) {
  Op op;
  op.kind = OpKind::text;
  op.pts = {at};
  op.text.assign(s ? s : "", size_t(n));
  const FontFace& f = *current_font(ps).face;
  ps.pos = POINTL{at.x + text_advance(f, s, size_t(n)), at.y};
  emit(ps, std::move(op));
  return GPI_OK;
}

}  // namespace

// Refused inside an area, whereas GpiCharString makes no such check.
OS2API LONG GpiCharStringAt(HPS hps, PPOINTL pptlPoint, LONG lCount, PCH pchString) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps || !pptlPoint || bad_text(lCount, pchString)) return GPI_ERROR;
  if (ps->in_area) {
    set_gpi_error(PMERR_INV_IN_AREA);
    return GPI_ERROR;
  }
  return draw_string(*ps, *pptlPoint, lCount, pchString);
}

OS2API LONG GpiCharString(HPS hps, LONG lCount, PCH pchString) {
  clear_error();
  GLock g(gpi_lock());
  Ps* ps = find_ps(hps);
  if (!ps || bad_text(lCount, pchString)) return GPI_ERROR;
  return draw_string(*ps, ps->pos, lCount, pchString);
}
