/*
 * Tests the dialog builder end to end. Attributes must reach the built controls, unknown classes
 * go to the callback or are dropped, and bad or over-deep markup yields null or a cut tree. Window
 * attributes and control sizes must follow the DPI, and a skin file read from the folder is cached
 * for later builds.
 */
#include "uilib/builder.h"

#include <gtest/gtest.h>

#include "services/test_machine.h"
#include "uilib/paint_manager.h"
#include "uilib/resources.h"

namespace {

TEST(BuilderTest, BuildsControlsWithTheirAttributes) {
  CDialogBuilder builder;
  std::unique_ptr<CControlUI> root(builder.Create(
      L"<VerticalLayout name=\"root\" inset=\"1,2,3,4\">"
      L"<Label name=\"lab\" text=\"Hello &amp; bye\" textcolor=\"#FF0000\" visible=\"false\" "
      L"userdata=\"u\" width=\"50\" unknownattr=\"x\"/>"
      L"<Button name=\"btn\" height=\"30\" padding=\"5,6,7,8\"/>"
      L"<Option name=\"opt\" group=\"g\" selected=\"true\"/>"
      L"</VerticalLayout>"));
  ASSERT_TRUE(root);
  auto* box = dynamic_cast<CVerticalLayoutUI*>(root.get());
  ASSERT_TRUE(box);
  ASSERT_EQ(box->GetCount(), 3);
  auto* lab = dynamic_cast<CLabelUI*>(box->GetItemAt(0));
  ASSERT_TRUE(lab);
  // The parser decodes &amp;, so the label holds a plain ampersand.
  EXPECT_EQ(lab->GetText(), L"Hello & bye");
  // The six-digit colour is expected back with its alpha byte set to FF.
  EXPECT_EQ(lab->GetTextColor(), 0xFFFF0000u);
  EXPECT_FALSE(lab->IsVisible());
  EXPECT_EQ(lab->GetUserData(), L"u");
  EXPECT_EQ(lab->GetFixedWidth(), 50);
  // An attribute that no class handles is still kept and can be read by name.
  EXPECT_EQ(lab->GetAttribute(L"unknownattr"), L"x");
  EXPECT_EQ(box->GetItemAt(1)->GetPadding().bottom, 8);
  EXPECT_TRUE(dynamic_cast<COptionUI*>(box->GetItemAt(2))->IsSelected());
  EXPECT_EQ(box->GetInset().right, 3);
}

// A minimal custom control that the factory returns for the web view class name.
struct WebSlot : CControlUI {
  std::wstring GetClass() const override { return L"WebSlot"; }
};

struct Factory : IDialogBuilderCallback {
  int asked = 0;
  CControlUI* CreateControl(const std::wstring& cls) override {
    ++asked;
    return cls == L"WkeWebkit2" ? new WebSlot : nullptr;
  }
};

TEST(BuilderTest, UnknownClassesGoToTheCallbackOrAreSkipped) {
  CDialogBuilder builder;
  Factory factory;
  std::unique_ptr<CControlUI> root(builder.Create(
      L"<HorizontalLayout><WkeWebkit2 name=\"ie\"/><Mystery name=\"m\"/><Label name=\"l\"/>"
      L"</HorizontalLayout>",
      nullptr, &factory));
  auto* box = dynamic_cast<CContainerUI*>(root.get());
  ASSERT_TRUE(box);
  ASSERT_EQ(box->GetCount(), 2);
  EXPECT_EQ(box->GetItemAt(0)->GetClass(), L"WebSlot");
  EXPECT_EQ(box->GetItemAt(0)->GetName(), L"ie");
  EXPECT_EQ(box->GetItemAt(1)->GetName(), L"l");
  // Only WkeWebkit2 and Mystery reach the factory because Label is built in, so the count is 2;
  // Mystery comes back null and is dropped.
  EXPECT_EQ(factory.asked, 2);
}

TEST(BuilderTest, BadMarkupBuildsNothing) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<Container>";
  for (int i = 0; i < 200; ++i) deep += "</Container>";
  struct Case {
    std::wstring markup;
  } cases[] = {{L"<VerticalLayout>"}, {L"<Window size=\"10,10\"><Font id=\"0\"/></Window>"},
               {L"<Nothing/>"}, {uilib::FromUtf8(deep)}};
  for (const auto& c : cases) {
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root(builder.Create(c.markup));
    // Only the nested case is longer than 1000 characters, which is how the loop tells it apart.
    if (c.markup.size() > 1000) {
      // Nesting beyond the limit is cut, not followed.
      ASSERT_TRUE(root);
      int depth = 0;
      for (CControlUI* x = root.get(); x;) {
        auto* box = dynamic_cast<CContainerUI*>(x);
        x = box && box->GetCount() ? box->GetItemAt(0) : nullptr;
        ++depth;
      }
      // Depths 0 to 64 are built, so at most 65 levels are counted along the first-child chain.
      EXPECT_LE(depth, 65);
    } else {
      EXPECT_EQ(root, nullptr);
    }
  }
}

TEST(BuilderTest, WindowAttributesAndSizesFollowTheDpi) {
  CPaintManagerUI pm;
  pm.SetDPI(144);
  // 144 dpi is 150 percent of 96.
  EXPECT_EQ(pm.GetDPIObj()->GetScale(), 150);
  CDialogBuilder builder;
  std::unique_ptr<CControlUI> root(builder.Create(
      L"<Window size=\"400,300\" caption=\"0,0,0,40\" roundcorner=\"6,6\">"
      L"<Font id=\"2\" name=\"DejaVu Sans\" size=\"20\" bold=\"true\" default=\"true\"/>"
      L"<VerticalLayout><Label name=\"a\" height=\"33\" padding=\"10,0,0,0\"/></VerticalLayout>"
      L"</Window>",
      nullptr, nullptr, &pm));
  ASSERT_TRUE(root);
  EXPECT_EQ(pm.GetInitSize().cx, 600);
  EXPECT_EQ(pm.GetInitSize().cy, 450);
  EXPECT_EQ(pm.GetCaptionRect().bottom, 60);
  // 6 * 150 / 100 = 9.
  EXPECT_EQ(pm.GetRoundCorner().cx, 9);
  EXPECT_TRUE(pm.GetFontInfo(-1).bold);
  EXPECT_EQ(pm.GetFontInfo(7).size, 20);  // unknown index: the default font
  auto* a = dynamic_cast<CContainerUI*>(root.get())->GetItemAt(0);
  EXPECT_EQ(a->GetFixedHeight(), 50);  // MulDiv(33, 150, 100) rounds half up
  // A left padding of 10 at 150% becomes 15.
  EXPECT_EQ(a->GetPadding().left, 15);
}

TEST(DpiTest, ScaleUsesMulDivRounding) {
  struct Case {
    int dpi, scale, in, out;
  } cases[] = {{96, 100, 600, 600}, {120, 125, 400, 500}, {144, 150, 600, 900},
               {168, 175, 45, 79}, {192, 200, 130, 260}, {144, 150, -1, -2}};
  for (const auto& c : cases) {
    CDPI dpi;
    dpi.SetDPI(c.dpi);
    EXPECT_EQ(dpi.GetScale(), c.scale);
    EXPECT_EQ(dpi.Scale(c.in), c.out) << c.dpi << " " << c.in;
  }
}

class SkinFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteFile(L"C:\\Prog\\skin\\row.xml",
                       "<ListContainerElement height=\"20\"><Label name=\"cell\"/>"
                       "</ListContainerElement>");
    CPaintManagerUI::SetSkinPath(L"C:\\Prog\\skin\\");
    CPaintManagerUI::SetResourceZip(L"", "");
  }
  // The skin path is static, so it is cleared for the tests that follow.
  void TearDown() override { CPaintManagerUI::SetSkinPath(L""); }
  testsupport::TestMachine machine_;
};

TEST_F(SkinFolderTest, ARowMarkupIsReadOnceAndBuiltFromTheCacheAfter) {
  CDialogBuilder builder;
  int before = uilib::SkinResourceReads();
  std::unique_ptr<CControlUI> first(builder.Create(L"row.xml"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(builder.GetMarkup()->IsValid());
  std::unique_ptr<CControlUI> second(builder.Create());
  std::unique_ptr<CControlUI> third(builder.Create());
  ASSERT_TRUE(second && third);
  // Each build from the cache makes a fresh tree.
  EXPECT_NE(second.get(), third.get());
  // The two cached builds after the first one add no resource reads.
  EXPECT_EQ(uilib::SkinResourceReads() - before, 1);
  CPaintManagerUI pm;
  EXPECT_TRUE(pm.FindSubControlByName(third.get(), L"cell"));
  // A name without extension is found with ".xml" added.
  std::unique_ptr<CControlUI> bare(CDialogBuilder().Create(L"row"));
  EXPECT_TRUE(bare);
  EXPECT_EQ(CDialogBuilder().Create(L"missing.xml"), nullptr);
}

}  // namespace
