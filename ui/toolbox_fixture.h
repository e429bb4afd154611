// Test fixtures of the toolbox: toolbox archives as the toolbox server publishes them (skin
// files with the list of tools, protected with the skin password).
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/deployment_settings.h"
#include "services/test_machine.h"
#include "uilib/resources.h"

namespace toolbox_fixture {

// One tool of the list: the item's user data and its shown name.
struct Tool {
  std::string name;
  std::string data;
};

inline std::string SkinXml(const std::string& title, const std::string& captions, const std::vector<Tool>& tools,
                           const std::string& align = "left") {
  std::string items;
  for (const auto& t : tools) {
    const std::string label = "<Label text=\"" + t.name + "\" textcolor=\"#FF2B2F33\" align=\"" + align + "\"/>";
    const std::string controls =
        "<Button name=\"button\" width=\"96\" height=\"30\" textcolor=\"#FFFFFFFF\" bkcolor=\"#FF2D7DD2\" "
        "hotbkcolor=\"#FF2568AF\" borderround=\"4,4\"/><Progress name=\"progress\" width=\"96\" height=\"10\" "
        "padding=\"0,10,0,10\" visible=\"false\" bkcolor=\"#FFDDE4EC\" forecolor=\"#FF2D7DD2\"/>";
    // A right-to-left skin puts the button at the start of the row, on the left.
    items += "<ListContainerElement height=\"44\" inset=\"12,6,12,6\" childpadding=\"8\" userdata=\"" + t.data + "\">" +
             (align == "right" ? controls + label : label + controls) + "</ListContainerElement>";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Window size=\"340,220\" bkcolor=\"#FFFFFFFF\">"
         "<Font id=\"0\" name=\"DejaVu Sans\" size=\"13\" default=\"true\"/>"
         "<Font id=\"1\" name=\"DejaVu Sans\" size=\"14\" bold=\"true\"/>"
         "<VerticalLayout bordercolor=\"#FFB9C6D6\" bordersize=\"1\">"
         "<Label name=\"title\" height=\"40\" font=\"1\" text=\"" + title +
         "\" textcolor=\"#FFFFFFFF\" bkcolor=\"#FF2D7DD2\" textpadding=\"12,0,12,0\" align=\"" + align + "\"/>"
         "<List name=\"list\" userdata=\"" + captions + "\">" + items + "</List></VerticalLayout></Window>";
}

inline const char* kCaptions = "open=Open;get=Get;learn=Learn more;installing=Installing...";

// The archive's bytes: skin.xml (and other files) protected with the deployment's skin password.
inline std::string Archive(const std::vector<std::pair<std::string, std::string>>& files,
                           const std::string& password = platform::Settings().skin_archive_password) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "toolbox.zip").string();
  if (!uilib::WriteZipArchive(path, files, password)) return "";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace toolbox_fixture
