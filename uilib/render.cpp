/*
 * Draws into a cairo context for the Painter class: filled and stroked rectangles with optional
 * rounded corners, skin images, and pango text. Text markup comes either from escaped plain text
 * or from a small HTML subset. Helpers in the uilib namespace read image-reference attributes,
 * turn packed ARGB into cairo colours, build path shapes and decode PNG bytes from memory into
 * surfaces. DrawText and MeasureText both build their layout through MakeLayout, so a measured
 * size matches what is drawn. Methods that change the clip or transform wrap the change in
 * cairo_save/cairo_restore, except PushClip, whose save is undone only by a matching PopClip.
 */
#include "uilib/render.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "uilib/paint_manager.h"

namespace uilib {

// Starts a fresh path just after the top-left corner and goes clockwise through four quarter arcs;
// cairo_arc adds the straight edges as lines from the current point to each arc's start.
void WindowShapePath(cairo_t* cr, double w, double h, double rx, double ry) {
  cairo_new_path(cr);
  cairo_move_to(cr, rx, 0);
  cairo_arc(cr, w - rx, ry, rx, -M_PI / 2, 0);
  cairo_arc(cr, w - rx, h - ry, rx, 0, M_PI / 2);
  cairo_arc(cr, rx, h - ry, rx, M_PI / 2, M_PI);
  cairo_arc(cr, rx, ry, rx, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Example: 0x00336699 has a zero alpha byte and becomes 0xFF336699, while 0x80336699 comes back
// unchanged. Because a zero alpha can never mean transparent here, the fills test argb == 0
// themselves before calling this.
DWORD OpaqueIfNoAlpha(DWORD argb) { return (argb & 0xFF000000u) ? argb : (argb | 0xFF000000u); }

namespace {

void SetColor(cairo_t* cr, DWORD argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

// Clamping each radius to half its side keeps opposite corners from overlapping, so a 10 px wide
// rectangle with rx 8 uses rx 5. If either radius ends up zero or less, a plain rectangle is added
// instead.
void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // A new sub-path keeps the first arc from being joined by a line to a point the path already
  // holds.
  cairo_new_sub_path(cr);
  // Each corner is an arc of a unit circle drawn under a translate and scale, which makes it
  // elliptical with radii rx and ry. The restore drops the transform, but the points already added
  // to the path stay where they were drawn.
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, -M_PI / 2, 0);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, M_PI / 2);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, M_PI / 2, M_PI);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, M_PI, 3 * M_PI / 2);
  cairo_restore(cr);
  cairo_close_path(cr);
}

// Attribute value of an image reference: name='value'.
std::wstring RefValue(const std::wstring& ref, const std::wstring& key) {
  // Scans every occurrence of key, for example "dest" in "file='a.png' dest='0,0,4,4'" which gives
  // "0,0,4,4". A value must be quoted with ' or "; anything else gives an empty result.
  std::size_t pos = 0;
  while ((pos = ref.find(key, pos)) != std::wstring::npos) {
    // Requiring the start of the string or whitespace before the key keeps "file" from matching
    // inside a longer word such as "profile".
    bool start_ok = pos == 0 || std::iswspace(ref[pos - 1]);
    std::size_t eq = pos + key.size();
    while (eq < ref.size() && std::iswspace(ref[eq])) ++eq;
    if (start_ok && eq < ref.size() && ref[eq] == L'=') {
      std::size_t q = eq + 1;
      while (q < ref.size() && std::iswspace(ref[q])) ++q;
      if (q < ref.size() && (ref[q] == L'\'' || ref[q] == L'"')) {
        auto end = ref.find(ref[q], q + 1);
        // An opening quote with no closing match gives an empty value, not the rest of the string.
        if (end == std::wstring::npos) return L"";
        return ref.substr(q + 1, end - q - 1);
      }
    }
    // Moves past this occurrence so that a key without '=' or a quoted value is skipped and the
    // next occurrence is tried.
    pos += key.size();
  }
  return L"";
}

// Read cursor over a byte string for cairo's PNG stream reader; the string must outlive the
// decode.
struct PngReader {
  const std::string* bytes;
  std::size_t pos;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // A request past the end fails the whole decode, because cairo expects each call to fill all
  // length bytes.
  if (r->pos + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes->data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

void AppendUtf8(std::string* out, wchar_t c) { *out += ToUtf8(std::wstring(1, c)); }

}  // namespace

// Replaces the five markup-significant characters with entities and encodes everything else as
// UTF-8. Control characters other than newline and tab are dropped, and so is each code unit in
// the UTF-16 surrogate range, since neither is a character on its own.
std::string EscapeMarkup(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += "&amp;"; break;
      case L'<': out += "&lt;"; break;
      case L'>': out += "&gt;"; break;
      case L'"': out += "&quot;"; break;
      case L'\'': out += "&apos;"; break;
      default:
        // Control characters other than line breaks and tabs are not valid markup.
        if (c < 0x20 && c != L'\n' && c != L'\t') break;
        if (c >= 0xD800 && c <= 0xDFFF) break;
        AppendUtf8(&out, c);
    }
  }
  return out;
}

// Walks the input once. Running text goes into `plain` and is escaped by flush before every tag,
// so only tags generated here reach the output unescaped. `open` is a stack of closers, innermost
// last.
std::string HtmlToPangoMarkup(const std::wstring& html) {
  std::string out;
  std::vector<std::string> open;  // pango closers of the tags that are open
  std::size_t i = 0, n = html.size();
  std::wstring plain;
  auto flush = [&] {
    out += EscapeMarkup(plain);
    plain.clear();
  };
  while (i < n) {
    wchar_t c = html[i];
    // Known entities become their characters; any other '&' stays literal and is escaped later, so
    // "&unknown;" ends as "&amp;unknown;".
    if (c == L'&') {
      static const std::pair<const wchar_t*, wchar_t> entities[] = {
          {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&amp;", L'&'}, {L"&quot;", L'"'}, {L"&nbsp;", 0xA0}};
      bool matched = false;
      for (const auto& [name, ch] : entities) {
        std::size_t len = std::wcslen(name);
        if (html.compare(i, len, name) == 0) {
          plain += ch;
          i += len;
          matched = true;
          break;
        }
      }
      if (!matched) {
        plain += c;
        ++i;
      }
      continue;
    }
    if (c != L'<') {
      plain += c;
      ++i;
      continue;
    }
    // A '<' with no later '>' is kept as text together with the rest of the input, so "tail <b"
    // ends as "tail &lt;b".
    auto end = html.find(L'>', i + 1);
    if (end == std::wstring::npos) {
      plain += html.substr(i);
      break;
    }
    std::wstring tag = html.substr(i + 1, end - i - 1);
    i = end + 1;
    bool closing = !tag.empty() && tag[0] == L'/';
    if (closing) tag.erase(0, 1);
    std::wstring name;
    std::size_t k = 0;
    while (k < tag.size() && !std::iswspace(tag[k])) name += static_cast<wchar_t>(std::towlower(tag[k++]));
    // arg is whatever follows the first whitespace after the name. For example, "c #FF0000" gives
    // name "c" and arg "#FF0000"; a bare name gives an empty arg.
    std::wstring arg = k < tag.size() ? tag.substr(k + 1) : L"";
    // Flushing before every tag, including dropped ones, keeps the text in its original order
    // relative to the tags.
    flush();
    // Line breaks open nothing and push nothing, and a closing form such as "</br>" adds nothing.
    if (name == L"br" || name == L"n") {
      if (!closing) out += "\n";
      continue;
    }
    std::string opener, closer;
    if (name == L"b") opener = "<b>", closer = "</b>";
    else if (name == L"i") opener = "<i>", closer = "</i>";
    else if (name == L"u") opener = "<u>", closer = "</u>";
    else if (name == L"a") opener = "<span foreground=\"#2D7DD2\" underline=\"single\">", closer = "</span>";
    else if (name == L"c") {
      // Only the low 24 bits of the parsed colour are written, so any alpha byte is discarded.
      DWORD color = ParseColor(arg);
      char buf[48];
      std::snprintf(buf, sizeof buf, "<span foreground=\"#%06X\">",
                    static_cast<unsigned>(color & 0xFFFFFF));
      opener = buf;
      closer = "</span>";
    } else {
      // Text between unknown tags is kept, so "<script>x</script>" gives "x".
      continue;  // unknown tags are dropped
    }
    if (!closing) {
      out += opener;
      open.push_back(closer);
    } else {
      // Close back to the matching tag; a closer without an opener is ignored.
      for (std::size_t j = open.size(); j-- > 0;) {
        if (open[j] == closer) {
          while (open.size() > j) {
            out += open.back();
            open.pop_back();
          }
          break;
        }
      }
    }
  }
  // Whatever text is left is flushed, then the tags still open are closed innermost first, so
  // pango always gets well-formed markup.
  flush();
  while (!open.empty()) {
    out += open.back();
    open.pop_back();
  }
  return out;
}

// Checks the 8-byte PNG signature before calling cairo. A failed cairo decode returns an error
// surface rather than null, so its status is checked and the surface destroyed. On success the
// caller owns the returned surface.
cairo_surface_t* DecodePng(const std::string& bytes) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return nullptr;
  PngReader reader{&bytes, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

}  // namespace uilib

// The defaulted destructor releases neither pointer, so both must outlive the Painter. manager may
// be null; DrawImage and MakeLayout check for that.
Painter::Painter(cairo_t* cr, CPaintManagerUI* manager) : cr_(cr), manager_(manager) {}
Painter::~Painter() = default;

void Painter::FillRect(const RECT& rc, DWORD argb) {
  if (!argb) return;
  uilib::SetColor(cr_, uilib::OpaqueIfNoAlpha(argb));
  cairo_rectangle(cr_, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  cairo_fill(cr_);
}

// The given rx and ry are halved before use, so rx 8 gives corners of radius 4.
void Painter::FillRoundRect(const RECT& rc, int rx, int ry, DWORD argb) {
  if (!argb) return;
  uilib::SetColor(cr_, uilib::OpaqueIfNoAlpha(argb));
  uilib::RoundRectPath(cr_, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, rx / 2.0,
                       ry / 2.0);
  cairo_fill(cr_);
}

// Cairo strokes centred on the path, so the path is inset by half the line width to keep the
// stroke inside rc. With width 2 on a 0..10 rectangle, the path runs from 1 to 9 and the stroke
// covers 0..10.
void Painter::DrawRect(const RECT& rc, int width, DWORD argb, int rx, int ry) {
  if (!argb || width <= 0) return;
  uilib::SetColor(cr_, uilib::OpaqueIfNoAlpha(argb));
  cairo_set_line_width(cr_, width);
  double half = width / 2.0;
  uilib::RoundRectPath(cr_, rc.left + half, rc.top + half, rc.right - rc.left - width,
                       rc.bottom - rc.top - width, rx / 2.0, ry / 2.0);
  cairo_stroke(cr_);
}

bool Painter::DrawImage(const RECT& rc, const std::wstring& reference, int frame, int frames) {
  // Builds the draw in stages: the file name comes from the file attribute, or from the whole
  // reference; the source rectangle defaults to the full image; a frame is sliced from the source;
  // the dest attribute offsets the target rectangle; and fade sets the opacity.
  if (!manager_ || reference.empty()) return false;
  std::wstring file = uilib::RefValue(reference, L"file");
  if (file.empty()) file = reference;
  // The surface from GetImage is used as a cairo image surface and is not released here.
  auto* img = static_cast<cairo_surface_t*>(manager_->GetImage(file));
  if (!img) return false;
  int iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
  RECT src{0, 0, iw, ih};
  std::wstring source = uilib::RefValue(reference, L"source");
  if (!source.empty()) src = uilib::ParseRect(source);
  // Example: a 120 px wide source with frames 4 gives fw 30, and frame 5 selects 5 % 4 = 1, which
  // is the strip from 30 to 60.
  if (frames > 1) {
    int fw = (src.right - src.left) / frames;
    src.left += fw * (frame % frames);
    src.right = src.left + fw;
  }
  RECT dst = rc;
  std::wstring dest = uilib::RefValue(reference, L"dest");
  if (!dest.empty()) {
    // The dest coordinates are offsets from rc's top-left corner, scaled by the manager's DPI
    // object.
    RECT d = manager_->GetDPIObj()->Scale(uilib::ParseRect(dest));
    dst = RECT{rc.left + d.left, rc.top + d.top, rc.left + d.right, rc.top + d.bottom};
    // Mirrored like the layouts: a check box's box sits at the right of a right-to-left text.
    if (manager_->IsRtl()) dst = RECT{rc.right - d.right, rc.top + d.top, rc.right - d.left, rc.top + d.bottom};
  }
  int sw = src.right - src.left, sh = src.bottom - src.top;
  int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  // An empty source or target rectangle returns false even though the image itself loaded.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
  double alpha = 1.0;
  std::wstring fade = uilib::RefValue(reference, L"fade");
  // For example, fade='128' paints at about half opacity.
  if (!fade.empty()) alpha = uilib::ToInt(fade, 255) / 255.0;
  cairo_save(cr_);
  cairo_rectangle(cr_, dst.left, dst.top, dw, dh);
  // The clip is set in device space before the transform, so nothing outside dst shows, including
  // the neighbouring frames of a strip.
  cairo_clip(cr_);
  cairo_translate(cr_, dst.left, dst.top);
  // Maps sw x sh source pixels onto dw x dh target pixels; a 16 px source drawn into 32 px uses a
  // scale of 2.
  cairo_scale(cr_, static_cast<double>(dw) / sw, static_cast<double>(dh) / sh);
  // The negative offset puts the source rectangle's top-left corner at the translated origin.
  cairo_set_source_surface(cr_, img, -src.left, -src.top);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_paint_with_alpha(cr_, alpha);
  cairo_restore(cr_);
  return true;
}

namespace {

// Returns a new layout that the caller must release with g_object_unref. The font comes from the
// manager's font index, with its size DPI-scaled and set as an absolute pixel size. Without a
// manager, a default TFontInfo is used unscaled.
PangoLayout* MakeLayout(cairo_t* cr, CPaintManagerUI* manager, const std::wstring& text,
                        int font, UINT style, bool html, int width, bool rtl) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  TFontInfo info = manager ? manager->GetFontInfo(font) : TFontInfo();
  int px = manager ? manager->GetDPIObj()->Scale(info.size) : info.size;
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, uilib::ToUtf8(info.name).c_str());
  pango_font_description_set_absolute_size(desc, px * PANGO_SCALE);
  pango_font_description_set_weight(desc, info.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, info.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  std::string markup = html ? uilib::HtmlToPangoMarkup(text) : uilib::EscapeMarkup(text);
  // A font-wide underline wraps the whole markup in one <u> span.
  if (info.underline) markup = "<u>" + markup + "</u>";
  pango_layout_set_markup(layout, markup.c_str(), -1);
  if (rtl) {
    PangoContext* ctx = pango_layout_get_context(layout);
    pango_context_set_base_dir(ctx, PANGO_DIRECTION_RTL);
    // Tells the layout that its context changed, so the new base direction takes effect.
    pango_layout_context_changed(layout);
  }
  // Text wraps only when DT_WORDBREAK is set without DT_SINGLELINE. A single line gets a width
  // only for DT_END_ELLIPSIS; otherwise it runs past width unclipped by pango.
  bool single = (style & DT_SINGLELINE) || !(style & DT_WORDBREAK);
  if (width > 0) {
    if (!single) {
      pango_layout_set_width(layout, width * PANGO_SCALE);
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else if (style & DT_END_ELLIPSIS) {
      pango_layout_set_width(layout, width * PANGO_SCALE);
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
  }
  // Single-paragraph mode keeps newlines in the text from starting new lines.
  if (single) pango_layout_set_single_paragraph_mode(layout, TRUE);
  return layout;
}

}  // namespace

void Painter::DrawText(const RECT& rc, const std::wstring& text, DWORD argb, int font,
                       UINT style, bool html, bool rtl) {
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // Empty text or a rectangle with no area draws nothing and creates no layout.
  if (text.empty() || w <= 0 || h <= 0) return;
  PangoLayout* layout = MakeLayout(cr_, manager_, text, font, style, html, w, rtl);
  // DT_LEFT is zero, so horizontal == DT_LEFT means neither centre nor right was asked for.
  UINT horizontal = style & (DT_CENTER | DT_RIGHT);
  if (rtl) {
    // Mirrored: what the skin puts on the left goes on the right in a right-to-left window.
    if (horizontal == DT_LEFT) horizontal = DT_RIGHT;
    else if (horizontal == DT_RIGHT) horizontal = DT_LEFT;
  }
  // A line of an ellipsized layout sits inside the layout's width where its direction puts it
  // (an English word in a right-to-left window goes to the far side): place its logical box.
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  int lw = logical.width, lh = logical.height;
  // True only for wrapping layouts: pango then aligns each line within the width itself, so x
  // stays at rc.left.
  bool wrapped = pango_layout_get_width(layout) > 0 && !(style & DT_END_ELLIPSIS);
  double x = rc.left - logical.x;
  if (wrapped) {
    x = rc.left;
    pango_layout_set_alignment(layout, horizontal == DT_CENTER  ? PANGO_ALIGN_CENTER
                                       : horizontal == DT_RIGHT ? PANGO_ALIGN_RIGHT
                                                                : PANGO_ALIGN_LEFT);
    // Pango mirrors LEFT/RIGHT itself for a right-to-left base direction.
    if (rtl) pango_layout_set_auto_dir(layout, FALSE);
  } else if (horizontal == DT_CENTER) {
    // Example: w 100, lw 40 and logical.x 0 give x = rc.left + 30.
    x = rc.left + (w - lw) / 2.0 - logical.x;
  } else if (horizontal == DT_RIGHT) {
    x = rc.right - lw - logical.x;
  }
  double y = rc.top;
  // Example: h 30 and lh 16 give y = rc.top + 7.
  if (style & DT_VCENTER) y = rc.top + (h - lh) / 2.0;
  else if (style & DT_BOTTOM) y = rc.bottom - lh;
  cairo_save(cr_);
  cairo_rectangle(cr_, rc.left, rc.top, w, h);
  cairo_clip(cr_);
  uilib::SetColor(cr_, uilib::OpaqueIfNoAlpha(argb));
  // Flooring starts the layout on a whole pixel.
  cairo_move_to(cr_, std::floor(x), std::floor(y));
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
  g_object_unref(layout);
}

SIZE Painter::MeasureText(const std::wstring& text, int font, UINT style, bool html,
                          int max_width) {
  if (text.empty()) return SIZE{0, 0};
  // Never right-to-left, and with max_width 0 MakeLayout sets no width, so the result is the
  // unwrapped size of the logical extents.
  PangoLayout* layout = MakeLayout(cr_, manager_, text, font, style, html, max_width, false);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return SIZE{w, h};
}

void Painter::PushClip(const RECT& rc) {
  // The save is left open on purpose; each PushClip must be paired with a later PopClip, since the
  // restore there is what removes this clip.
  cairo_save(cr_);
  cairo_rectangle(cr_, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  cairo_clip(cr_);
}

void Painter::PopClip() { cairo_restore(cr_); }

// Fontconfig keeps its configuration and caches until the process ends, and so do the display
// libraries of the live face (GTK's and GLib's type system, the X connection, accessibility).
// The sanitizer build's leak checker is told so for those libraries alone, so our own leaks
// still show.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook at startup and applies each "leak:" line to leaks whose stack
  // passes through that library.
  return "leak:libfontconfig.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libX11.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libatspi.so\n"
         "leak:libdbus-1.so\n"
         // The live web view's engine keeps its script heap until the process ends.
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n";
}
