// Skin archives and skin XML: read every entry of the bytes taken as a (password-protected)
// zip archive, as the downloaded toolbox archive is read; build, lay out and paint them taken
// as a skin file; and turn them into label markup the painter accepts.
#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "uilib/builder.h"
#include "uilib/paint_manager.h"
#include "uilib/render.h"
#include "uilib/resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  uilib::ZipArchive zip;
  if (zip.OpenMemory(data, size, "Tst5kinPassw0rd!")) {
    std::string bytes;
    for (const auto& name : zip.Names()) zip.Read(name, &bytes);
  }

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
