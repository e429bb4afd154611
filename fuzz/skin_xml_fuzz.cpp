// Skin XML: build, lay out and paint whatever a skin file holds, and turn its label texts into
// markup the painter accepts.
#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "uilib/builder.h"
#include "uilib/paint_manager.h"
#include "uilib/render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string xml(reinterpret_cast<const char*>(data), size);
  std::wstring markup = uilib::FromUtf8(xml);
  if (markup.empty() || markup[0] != L'<') markup = L"<" + markup;

  // Every text must become markup that pango parses; a failure is a finding.
  std::string pango = uilib::HtmlToPangoMarkup(markup);
  if (!pango_parse_markup(pango.c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr)) std::abort();

  CPaintManagerUI pm;
  CDialogBuilder builder;
  CControlUI* root = builder.Create(markup, nullptr, nullptr, &pm);
  if (!root) return 0;
  pm.AttachDialog(root);
  root->SetPos(RECT{0, 0, 320, 240});
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 240);
  cairo_t* cr = cairo_create(surface);
  {
    Painter painter(cr, &pm);
    root->DoPaint(painter);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // Building again from the cached markup must work the same way.
  std::unique_ptr<CControlUI> again(builder.Create(nullptr, &pm));
  return 0;
}
