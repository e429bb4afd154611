// The painter: cairo drawing and pango text for every face of the library (headless images and
// the live window draw through the same code).
#pragma once

#include <string>

#include "uilib/ui_base.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
class CPaintManagerUI;

class Painter {
 public:
  Painter(cairo_t* cr, CPaintManagerUI* manager);
  ~Painter();
  cairo_t* Cairo() const { return cr_; }
  CPaintManagerUI* Manager() const { return manager_; }

  void FillRect(const RECT& rc, DWORD argb);
  void FillRoundRect(const RECT& rc, int rx, int ry, DWORD argb);
  void DrawRect(const RECT& rc, int width, DWORD argb, int rx = 0, int ry = 0);
  // Draws an image reference of the skin into `rc`: a bare resource name, or attributes
  // file='...' source='l,t,r,b' dest='l,t,r,b' fade='0-255'. `frame`/`frames` pick one frame
  // of a horizontal strip. False when the image cannot be loaded.
  bool DrawImage(const RECT& rc, const std::wstring& reference, int frame = 0, int frames = 1);
  // Text in `rc` with a font index of the manager, DT_* alignment, the HTML subset when `html`,
  // mirrored alignment and right-to-left direction when `rtl`.
  void DrawText(const RECT& rc, const std::wstring& text, DWORD argb, int font, UINT style,
                bool html, bool rtl);
  // Size of a text as DrawText would lay it out (width limit `max_width`, 0 = none).
  SIZE MeasureText(const std::wstring& text, int font, UINT style, bool html, int max_width);

  void PushClip(const RECT& rc);
  void PopClip();

 private:
  cairo_t* cr_;
  CPaintManagerUI* manager_;
};

namespace uilib {

// The colour with an alpha byte of 0 taken as opaque (skins and code give 0xRRGGBB too).
DWORD OpaqueIfNoAlpha(DWORD argb);
// Converts the HTML subset of labels (<b>, <i>, <u>, <c #RRGGBB>, <a>, <br>, <n>, entities) into
// pango markup; unknown tags are dropped, unclosed ones closed, stray closers ignored.
std::string HtmlToPangoMarkup(const std::wstring& html);
// Escapes text for pango markup.
std::string EscapeMarkup(const std::wstring& text);
// Makes the current path a w x h rectangle with corners of radii rx, ry (the window shape of a
// skin's round corners); the caller fills or clips with it.
void WindowShapePath(cairo_t* cr, double w, double h, double rx, double ry);
// Decodes PNG bytes into a cairo image surface (nullptr when not a PNG).
cairo_surface_t* DecodePng(const std::string& bytes);

}  // namespace uilib
