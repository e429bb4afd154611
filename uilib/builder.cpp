/*
 * Turns skin XML into a control tree using pugixml. CDialogBuilder::Create loads inline text or a
 * skin resource into the cached CMarkup. BuildFrom then picks the root control element, first
 * applying window attributes and fonts to the manager when the root is <Window>. BuildNode makes
 * each control, sets its attributes in document order and recurses into container children up to a
 * fixed depth. Because the markup is cached, later Create calls can rebuild without reading the
 * resource again.
 */
#include "uilib/builder.h"

#include <pugixml.hpp>

#include "uilib/paint_manager.h"
#include "uilib/resources.h"

struct CMarkup::Impl {
  pugi::xml_document doc;
  bool valid = false;
};

CMarkup::CMarkup() : impl_(std::make_unique<Impl>()) {}
CMarkup::~CMarkup() = default;

bool CMarkup::Load(const std::string& xml) {
  impl_->doc.reset();
  pugi::xml_parse_result r = impl_->doc.load_buffer(xml.data(), xml.size(),
                                                    pugi::parse_default, pugi::encoding_utf8);
  // A document is valid only if it parsed and has a root element, so a buffer with no element is
  // rejected.
  impl_->valid = r && impl_->doc.document_element();
  return impl_->valid;
}

bool CMarkup::IsValid() const { return impl_->valid; }

void CMarkup::Release() {
  impl_->doc.reset();
  impl_->valid = false;
}

const void* CMarkup::Document() const { return &impl_->doc; }

namespace uilib {

// Exact, case-sensitive match on the class name; each hit returns a new control that the caller
// owns.
CControlUI* CreateBuiltinControl(const std::wstring& cls) {
  if (cls == L"Control") return new CControlUI;
  if (cls == L"Container") return new CContainerUI;
  if (cls == L"VerticalLayout") return new CVerticalLayoutUI;
  if (cls == L"HorizontalLayout") return new CHorizontalLayoutUI;
  if (cls == L"TabLayout") return new CTabLayoutUI;
  if (cls == L"Label") return new CLabelUI;
  if (cls == L"Text") return new CTextUI;
  if (cls == L"Button") return new CButtonUI;
  if (cls == L"Option") return new COptionUI;
  if (cls == L"CheckBox") return new CCheckBoxUI;
  if (cls == L"Edit") return new CEditUI;
  if (cls == L"Progress") return new CProgressUI;
  if (cls == L"List") return new CListUI;
  if (cls == L"ListContainerElement") return new CListContainerElementUI;
  if (cls == L"ListHeaderItem") return new CListHeaderItemUI;
  if (cls == L"ApngAnim") return new CApngAnimUI;
  return nullptr;
}

}  // namespace uilib

namespace {

// Skins are not allowed to nest without bound (a hostile skin could exhaust the stack).
constexpr int kMaxDepth = 64;

// Sizes, the caption rectangle, corners and the minimum size go through the manager's DPI scale
// before they are stored; at 150%, size="400,300" becomes 600x450. Unknown attributes are ignored.
void ApplyWindowAttributes(const pugi::xml_node& window, CPaintManagerUI* pm) {
  CDPI* dpi = pm->GetDPIObj();
  for (auto attr : window.attributes()) {
    std::wstring name = uilib::FromUtf8(attr.name());
    std::wstring value = uilib::FromUtf8(attr.value());
    if (name == L"size") {
      SIZE s = uilib::ParseSize(value);
      pm->SetInitSize(dpi->Scale(static_cast<int>(s.cx)), dpi->Scale(static_cast<int>(s.cy)));
    } else if (name == L"caption") {
      pm->SetCaptionRect(dpi->Scale(uilib::ParseRect(value)));
    } else if (name == L"roundcorner") {
      SIZE s = uilib::ParseSize(value);
      pm->SetRoundCorner(dpi->Scale(static_cast<int>(s.cx)), dpi->Scale(static_cast<int>(s.cy)));
    } else if (name == L"mininfo") {
      SIZE s = uilib::ParseSize(value);
      pm->SetMinInfo(dpi->Scale(static_cast<int>(s.cx)), dpi->Scale(static_cast<int>(s.cy)));
    } else if (name == L"shadow") {
      pm->SetShadowAttribute(uilib::ParseBool(value));
    } else if (name == L"bkcolor") {
      pm->SetDefaultBkColor(uilib::ParseColor(value));
    }
  }
  // A font with no id gets 0 and one with no size gets 12; the default flag is passed on to
  // AddFont.
  for (auto font : window.children("Font")) {
    TFontInfo f;
    int id = font.attribute("id").as_int(0);
    if (auto a = font.attribute("name")) f.name = uilib::FromUtf8(a.value());
    f.size = font.attribute("size").as_int(12);
    f.bold = font.attribute("bold").as_bool();
    f.italic = font.attribute("italic").as_bool();
    f.underline = font.attribute("underline").as_bool();
    pm->AddFont(id, f, font.attribute("default").as_bool());
  }
}

CControlUI* BuildNode(const pugi::xml_node& node, IDialogBuilderCallback* callback,
                      CPaintManagerUI* pm, int depth) {
  // Returning null drops this node with its whole subtree, so a chain is cut after depths 0 to 64,
  // which is 65 levels.
  if (depth > kMaxDepth) return nullptr;
  std::wstring cls = uilib::FromUtf8(node.name());
  CControlUI* control = uilib::CreateBuiltinControl(cls);
  // Built-in names win. The callback is asked only about other names, and a name nobody makes is
  // skipped together with its children.
  if (!control && callback) control = callback->CreateControl(cls);
  if (!control) return nullptr;
  // Attach for DPI scaling of the attributes; the real parent comes with Add.
  if (pm) control->SetManager(pm, nullptr, false);
  for (auto attr : node.attributes())
    control->SetAttribute(uilib::FromUtf8(attr.name()), uilib::FromUtf8(attr.value()));
  // Only controls that answer to Container get children; elements inside any other control are
  // ignored, and text or comment nodes are skipped.
  if (auto* container = static_cast<CContainerUI*>(control->GetInterface(L"Container"))) {
    for (auto child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      if (CControlUI* c = BuildNode(child, callback, pm, depth + 1)) container->Add(c);
    }
  }
  return control;
}

CControlUI* BuildFrom(CMarkup& markup, IDialogBuilderCallback* callback, CPaintManagerUI* pm,
                      CControlUI* parent) {
  if (!markup.IsValid()) return nullptr;
  const auto* doc = static_cast<const pugi::xml_document*>(markup.Document());
  pugi::xml_node root = doc->document_element();
  pugi::xml_node control_node = root;
  // Under a <Window> root, the first element that is not Font, Default or Image becomes the root
  // control; a Window without one builds nothing.
  if (std::string(root.name()) == "Window") {
    if (pm) ApplyWindowAttributes(root, pm);
    control_node = pugi::xml_node();
    for (auto child : root.children()) {
      if (child.type() != pugi::node_element) continue;
      std::string n = child.name();
      if (n == "Font" || n == "Default" || n == "Image") continue;
      control_node = child;
      break;
    }
    if (!control_node) return nullptr;
  }
  CControlUI* control = BuildNode(control_node, callback, pm, 0);
  if (control && parent) {
    if (auto* container = static_cast<CContainerUI*>(parent->GetInterface(L"Container")))
      container->Add(control);
  }
  return control;
}

}  // namespace

CControlUI* CDialogBuilder::Create(const std::wstring& xml_or_file, const wchar_t*,
                                   IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                                   CControlUI* parent) {
  std::string text;
  // Text starting with '<' is markup; anything else, an empty string included, is treated as a
  // resource name.
  if (!xml_or_file.empty() && xml_or_file[0] == L'<') {
    text = uilib::ToUtf8(xml_or_file);
  } else if (!uilib::ReadSkinResource(xml_or_file, &text, manager)) {
    // Releasing here stops a later no-name Create from rebuilding stale markup after a failed
    // read.
    markup_.Release();
    return nullptr;
  }
  if (!markup_.Load(text)) return nullptr;
  return BuildFrom(markup_, callback, manager, parent);
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                                   CControlUI* parent) {
  // Each call returns a new tree built from markup_; an invalid or released cache gives null.
  return BuildFrom(markup_, callback, manager, parent);
}
