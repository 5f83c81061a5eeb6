// Glyphs for the rasteriser's text.
//
// fontconfig chooses faces from a configuration of our own (one font
// directory, no user or system configuration), so a user's fonts never change
// what is drawn. Each family asks for its face and then for the fixed choice;
// a character neither face has, or that renders no pel at the size, is a
// block. Glyphs are rendered by cairo's FreeType back end without
// antialiasing and with full hinting, so a character's pels are the same on
// every run of the same machine set-up.
//
// Every character is placed at the catalogue's advance, so text extents stay
// the catalogue's: each character has a cell as wide as its advance (its
// glyph's width in a proportional font, the average width in a fixed-pitch
// one). A proportional glyph sits at its own origin, moved into the cell if
// its ink would stick out; a fixed-pitch glyph's ink is centred in its cell;
// a glyph wider than the cell is drawn at a narrower horizontal size until it
// fits (box drawing characters may fill the cell and so join their
// neighbours). The em is the catalogue's ascender; the string's cells clip
// what a glyph would draw above or below them.
#include "glyphs.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "../core/codepage.h"

namespace pm::gpi {

namespace {

constexpr const char* kBuiltInConfig =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
    "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir></fontconfig>\n";

struct Face {
  std::string file;
  cairo_font_face_t* face = nullptr;  // null: fontconfig has no such face
};

// One character of a family at one size: a glyph of a scaled font placed
// dx pels from its cell's left edge, or a block.
struct Glyph {
  bool known = false;
  cairo_scaled_font_t* font = nullptr;  // null: a block
  unsigned long index = 0;
  double dx = 0;
};
using GlyphTable = std::array<Glyph, 256>;

// The faces and scaled fonts of one configuration. Entries are made on first
// use and kept until the configuration changes.
struct Faces {
  FcConfig* config = nullptr;
  std::map<std::pair<std::string, bool>, Face> faces;                       // by face name, italic
  std::map<std::tuple<cairo_font_face_t*, LONG, LONG>, cairo_scaled_font_t*> scaled;  // face, em, em width
  std::map<std::tuple<std::string, bool, LONG, LONG, bool>, std::unique_ptr<GlyphTable>> tables;

  // An empty configuration: no faces.
  explicit Faces(const std::string& xml) {
    if (xml.empty()) return;
    config = FcConfigCreate();
    if (!config) return;
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse)) {
      FcConfigDestroy(config);
      config = nullptr;
      return;
    }
    // The directories' files are added one by one, in name order: building
    // the configuration's fonts would look for a cache directory to write.
    FcStrList* dirs = FcConfigGetFontDirs(config);
    while (FcChar8* dir = dirs ? FcStrListNext(dirs) : nullptr) {
      std::error_code ec;
      std::vector<std::filesystem::path> files;
      for (std::filesystem::directory_iterator e(reinterpret_cast<const char*>(dir), ec), end; !ec && e != end;
           e.increment(ec))
        if (e->is_regular_file(ec)) files.push_back(e->path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files)
        FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()));
    }
    if (dirs) FcStrListDone(dirs);
  }
  ~Faces() {
    for (auto& [key, sf] : scaled) cairo_scaled_font_destroy(sf);
    for (auto& [key, f] : faces)
      if (f.face) cairo_font_face_destroy(f.face);
    if (config) FcConfigDestroy(config);
  }
  Faces(const Faces&) = delete;
  Faces& operator=(const Faces&) = delete;
};

std::mutex g_lock;
std::string g_config_xml = kBuiltInConfig;
Faces* g_faces = nullptr;
bool g_closed = false;

// fontconfig's patterns hold their values at offsets, not pointers, so a
// leak checker sees them as lost unless they are freed: the faces go at exit,
// and text drawn after that (a thread still running) is blocks.
struct Closer {
  ~Closer() {
    std::lock_guard<std::mutex> hold(g_lock);
    delete g_faces;
    g_faces = nullptr;
    g_closed = true;
  }
} g_closer;

Faces& faces() {
  if (!g_faces) g_faces = new Faces(g_closed ? std::string() : g_config_xml);
  return *g_faces;
}

bool has_family(FcPattern* p, const char* name) {
  FcChar8* fam = nullptr;
  for (int i = 0; FcPatternGetString(p, FC_FAMILY, i, &fam) == FcResultMatch; ++i)
    if (strcasecmp(reinterpret_cast<const char*>(fam), name) == 0) return true;
  return false;
}

// The face fontconfig matches for a name, if the match is that family.
const Face& face_for(Faces& fs, const char* name, bool italic) {
  auto [it, added] = fs.faces.try_emplace({name, italic});
  Face& f = it->second;
  if (!added || !fs.config) return f;
  FcPattern* want = FcPatternCreate();
  if (!want) return f;
  FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
  FcPatternAddInteger(want, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(want, FC_WIDTH, FC_WIDTH_NORMAL);
  FcPatternAddInteger(want, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // A fixed language, so the environment's cannot tip the choice.
  FcPatternAddString(want, FC_LANG, reinterpret_cast<const FcChar8*>("en"));
  FcConfigSubstitute(fs.config, want, FcMatchPattern);
  FcDefaultSubstitute(want);
  FcResult result = FcResultNoMatch;
  FcPattern* got = FcFontMatch(fs.config, want, &result);
  FcPatternDestroy(want);
  FcChar8* file = nullptr;
  int index = 0;
  if (got && has_family(got, name) && FcPatternGetString(got, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(got, FC_INDEX, 0, &index);
    // cairo opens the file itself; the pattern fixes how it renders.
    if (FcPattern* p = FcPatternCreate()) {
      FcPatternAddString(p, FC_FILE, file);
      FcPatternAddInteger(p, FC_INDEX, index);
      FcPatternAddBool(p, FC_ANTIALIAS, FcFalse);
      FcPatternAddBool(p, FC_HINTING, FcTrue);
      FcPatternAddInteger(p, FC_HINT_STYLE, FC_HINT_FULL);
      FcPatternAddBool(p, FC_AUTOHINT, FcFalse);
      FcPatternAddBool(p, FC_EMBEDDED_BITMAP, FcFalse);
      cairo_font_face_t* cf = cairo_ft_font_face_create_for_pattern(p);
      FcPatternDestroy(p);
      if (cairo_font_face_status(cf) == CAIRO_STATUS_SUCCESS) {
        f.file = reinterpret_cast<const char*>(file);
        f.face = cf;
      } else {
        cairo_font_face_destroy(cf);
      }
    }
  }
  if (got) FcPatternDestroy(got);
  return f;
}

// A face at an em of em pels high and width pels wide, upright in the
// rasteriser's y-up space.
cairo_scaled_font_t* scaled_font(Faces& fs, cairo_font_face_t* face, LONG em, LONG width) {
  auto [it, added] = fs.scaled.try_emplace({face, em, width}, nullptr);
  if (!added) return it->second;
  cairo_matrix_t font_matrix, ctm;
  cairo_matrix_init(&font_matrix, double(width), 0, 0, -double(em), 0, 0);
  cairo_matrix_init_scale(&ctm, 1, -1);
  cairo_font_options_t* opt = cairo_font_options_create();
  cairo_font_options_set_antialias(opt, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(opt, CAIRO_HINT_STYLE_FULL);
  cairo_font_options_set_hint_metrics(opt, CAIRO_HINT_METRICS_ON);
  cairo_scaled_font_t* sf = cairo_scaled_font_create(face, &font_matrix, &ctm, opt);
  cairo_font_options_destroy(opt);
  if (cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS) {
    cairo_scaled_font_destroy(sf);
    sf = nullptr;
  }
  it->second = sf;
  return sf;
}

unsigned long glyph_index(cairo_scaled_font_t* sf, uint32_t u) {
  char utf8[4];
  int n = 0;
  if (u < 0x80) {
    utf8[n++] = char(u);
  } else if (u < 0x800) {
    utf8[n++] = char(0xC0 | (u >> 6));
    utf8[n++] = char(0x80 | (u & 0x3F));
  } else {
    utf8[n++] = char(0xE0 | (u >> 12));
    utf8[n++] = char(0x80 | ((u >> 6) & 0x3F));
    utf8[n++] = char(0x80 | (u & 0x3F));
  }
  cairo_glyph_t* glyphs = nullptr;
  int count = 0;
  unsigned long index = 0;
  if (cairo_scaled_font_text_to_glyphs(sf, 0, 0, utf8, n, &glyphs, &count, nullptr, nullptr, nullptr) ==
          CAIRO_STATUS_SUCCESS &&
      count == 1)
    index = glyphs[0].index;
  cairo_glyph_free(glyphs);
  return index;
}

// The columns a glyph inks, from its origin: [left, right), as the glyph is
// rendered (into a mask as large as any glyph of the em). A glyph whose
// outline has ink but that renders no pel at this size is not drawable.
struct Ink {
  LONG left = 0, right = 0;
  bool drawable = true;
};
Ink ink_of(cairo_scaled_font_t* sf, unsigned long index, LONG em) {
  Ink ink;
  cairo_glyph_t g{index, 0, 0};
  cairo_text_extents_t e;
  cairo_scaled_font_glyph_extents(sf, &g, 1, &e);
  if (e.width <= 0 || e.height <= 0) return ink;  // a space
  LONG cx = 5 * em, cy = 4 * em;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, cx, cy);
  cairo_t* cr = cairo_create(mask);
  cairo_translate(cr, 0, cy);
  cairo_scale(cr, 1, -1);
  cairo_set_scaled_font(cr, sf);
  g.x = double(2 * em);
  g.y = double(2 * em);
  cairo_show_glyphs(cr, &g, 1);
  cairo_destroy(cr);
  cairo_surface_flush(mask);
  const unsigned char* m = cairo_image_surface_get_data(mask);
  int stride = cairo_image_surface_get_stride(mask);
  LONG left = cx, right = -1;
  if (m && cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS)
    for (LONG row = 0; row < cy; ++row)
      for (LONG x = 0; x < cx; ++x)
        if (m[size_t(row) * size_t(stride) + size_t(x)]) left = std::min(left, x), right = std::max(right, x);
  cairo_surface_destroy(mask);
  if (right < 0) {
    ink.drawable = false;
    return ink;
  }
  ink.left = left - 2 * em;
  ink.right = right + 1 - 2 * em;
  return ink;
}

Glyph make_glyph(Faces& fs, const FontFace& f, bool italic, unsigned char c) {
  Glyph g;
  g.known = true;
  uint32_t u = unicode_of_cp850(c);
  if (u < 0x20 || u == 0x7F) return g;  // controls have no glyph
  LONG em = f.max_baseline_ext - f.max_descender, cell = char_advance(f, c);
  if (em <= 0 || cell <= 0) return g;
  const char* names[] = {outline_face_of(f.face), kFallbackOutlineFace};
  for (const char* name : names) {
    const Face& face = face_for(fs, name, italic);
    cairo_scaled_font_t* sf = face.face ? scaled_font(fs, face.face, em, em) : nullptr;
    unsigned long index = sf ? glyph_index(sf, u) : 0;
    if (!index) continue;
    Ink ink = ink_of(sf, index, em);
    if (!ink.drawable) continue;
    if (ink.right - ink.left > cell) {
      // Narrower sizes until the ink fits; the first guess is proportional.
      LONG width = std::max(LONG(1), em * cell / (ink.right - ink.left));
      for (;; --width) {
        cairo_scaled_font_t* narrow = scaled_font(fs, face.face, em, width);
        if (!narrow) break;
        Ink narrow_ink = ink_of(narrow, index, em);
        if (!narrow_ink.drawable) break;
        sf = narrow;
        ink = narrow_ink;
        if (ink.right - ink.left <= cell || width == 1) break;
      }
    }
    g.font = sf;
    g.index = index;
    LONG inked = ink.right - ink.left;
    if (f.fixed_pitch || inked > cell) g.dx = double((cell - inked) / 2 - ink.left);
    else if (ink.left < 0) g.dx = double(-ink.left);
    else if (ink.right > cell) g.dx = double(cell - ink.right);
    return g;
  }
  return g;
}

GlyphTable& table_for(Faces& fs, const FontFace& f, bool italic) {
  auto& t = fs.tables[{outline_face_of(f.face), italic, f.max_baseline_ext - f.max_descender, f.ave_char_width,
                       f.fixed_pitch}];
  if (!t) t = std::make_unique<GlyphTable>();
  return *t;
}

}  // namespace

void paint_glyphs(cairo_t* cr, const Op& op) {
  if (op.pts.empty() || op.text.empty()) return;
  const FontFace& f = op.attrs.font.face ? *op.attrs.font.face : default_font();
  LONG asc = f.max_baseline_ext - f.max_descender;
  POINTL p = op.pts[0];
  struct Run {
    cairo_scaled_font_t* font;
    std::vector<cairo_glyph_t> glyphs;
  };
  std::vector<Run> runs;
  struct Block {
    LONG x, w;
  };
  std::vector<Block> blocks;
  LONG x = p.x;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    Faces& fs = faces();
    GlyphTable& table = table_for(fs, f, op.attrs.font.italic);
    for (unsigned char c : op.text) {
      LONG cell = char_advance(f, c);
      LONG at = x;
      x += cell;
      if (c == ' ') continue;
      Glyph& g = table[c];
      if (!g.known) g = make_glyph(fs, f, op.attrs.font.italic, c);
      if (!g.font) {
        blocks.push_back({at, cell});
        continue;
      }
      auto run = std::find_if(runs.begin(), runs.end(), [&](const Run& r) { return r.font == g.font; });
      if (run == runs.end()) run = runs.insert(runs.end(), Run{cairo_scaled_font_reference(g.font), {}});
      run->glyphs.push_back(cairo_glyph_t{g.index, double(at) + g.dx, double(p.y)});
    }
  }
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, p.x, p.y - f.max_descender, double(x - p.x), f.max_baseline_ext);
  cairo_clip(cr);
  for (Run& r : runs) {
    cairo_set_scaled_font(cr, r.font);
    cairo_show_glyphs(cr, r.glyphs.data(), int(r.glyphs.size()));
    cairo_scaled_font_destroy(r.font);
  }
  cairo_new_path(cr);
  for (Block b : blocks)
    cairo_rectangle(cr, double(b.x) + 1, p.y, std::max(1.0, double(b.w) - 2), std::max(1.0, double(asc) * 2 / 3));
  cairo_fill(cr);
  cairo_restore(cr);
}

std::string glyph_face_file(const char* family, bool italic) {
  std::lock_guard<std::mutex> hold(g_lock);
  Faces& fs = faces();
  for (const char* name : {outline_face_of(family), kFallbackOutlineFace})
    if (const Face& face = face_for(fs, name, italic); face.face) return face.file;
  return "";
}

void set_glyph_font_config(const std::string& xml) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config_xml = xml.empty() ? std::string(kBuiltInConfig) : xml;
  delete g_faces;
  g_faces = nullptr;
}

}  // namespace pm::gpi
