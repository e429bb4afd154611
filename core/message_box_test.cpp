/*
 * Checks the message boxes against real language files written into a test machine, with a
 * recording runner installed as the dialog: each request is stored and `answer` is returned. SetUp
 * fixes the program folder, the language and the scramble constant. WriteLanguage builds the
 * Message section with that same constant, so the boxes can read it back. TearDown removes the
 * runner so no later test calls this fixture's lambda.
 */
#include "core/message_box.h"

#include <gtest/gtest.h>

#include "core/app_identity.h"
#include "core/cipher.h"
#include "core/language.h"
#include "platform/files/compound_file.h"
#include "platform/registry/deployment_settings.h"
#include "services/test_machine.h"

namespace {

constexpr std::uint32_t kConstant = 0x0BADF00D;
const wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";

// Real language files; the dialog is the recording seam the UI layer plugs into.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DeploymentSettings settings;
    settings.scramble_constant = kConstant;
    platform::SetSettingsForTest(settings);
    AppInfo().ProgramFolder = kProgramFolder;
    // Language 0 makes the boxes read en.dat, the file that WriteLanguage(L"en", ...) writes.
    AppInfo().LanguageId = 0;
    SetMessageDialogRunner([this](const MessageDialogRequest& r) {
      requests.push_back(r);
      return answer;
    });
  }
  void TearDown() override { SetMessageDialogRunner(nullptr); }
  void WriteLanguage(const std::wstring& code,
                     const std::vector<std::pair<std::wstring, std::wstring>>& message) {
    machine_.WriteFile(std::wstring(kProgramFolder) + L"\\language\\" + code + L".dat",
                       platform::BuildCompoundFile(
                           {{L"Message", BuildLanguageSection(message, kConstant)}}));
  }
  std::vector<MessageDialogRequest> requests;
  int answer = IDNO;
  testsupport::TestMachine machine_;
};

TEST_F(MessageBoxTest, TextsComeFromTheMessageSection) {
  WriteLanguage(L"en", {{L"Title", L"Ravendel"}, {L"NoRepairFile", L"Nothing to repair."},
                        {L"HasUpdate", L"Install the update?"}});
  answer = IDYES;
  EXPECT_EQ(ShowLanguageMessageBox(L"NoRepairFile", nullptr, MB_ICONINFORMATION), IDYES);
  EXPECT_EQ(ShowLanguageErrorBox(L"Missing", nullptr), IDYES);
  // The stored-key form takes the base64 text of the key; encoding "HasUpdate" here must give the
  // same lookup as the plain key.
  EXPECT_EQ(ShowStoredKeyMessageBox(Base64Encode(std::string_view("HasUpdate")), nullptr, MB_YESNO),
            IDYES);
  EXPECT_EQ(ShowStoredKeyErrorBox(StoredMessageKeys::HasUpdate, nullptr), IDYES);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].caption, L"Ravendel");
  EXPECT_EQ(requests[0].text, L"Nothing to repair.");
  EXPECT_EQ(requests[0].type, static_cast<UINT>(MB_ICONINFORMATION));
  EXPECT_FALSE(requests[0].html);
  EXPECT_EQ(requests[1].caption, L"Ravendel");  // a missing key: empty text, still shown
  EXPECT_EQ(requests[1].text, L"");
  EXPECT_EQ(requests[1].type, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(requests[2].text, L"Install the update?");
  EXPECT_EQ(requests[3].type, static_cast<UINT>(MB_ICONERROR));
}

TEST_F(MessageBoxTest, LongTextsAreCutAndAMissingFileGivesEmptyTexts) {
  // 300 and 400 characters exceed the 260-character read buffer, so both come back as 259
  // characters.
  WriteLanguage(L"en", {{L"Title", std::wstring(300, L'T')}, {L"Long", std::wstring(400, L'x')}});
  ShowLanguageMessageBox(L"Long", nullptr, 0);
  // Switching the language changes the path that is read; with no such file both texts are empty,
  // but the box is still shown.
  AppInfo().LanguageId = 1141;  // German: no de.dat
  ShowLanguageMessageBox(L"Long", nullptr, 0);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].caption.size(), 259u);
  EXPECT_EQ(requests[0].text.size(), 259u);
  EXPECT_EQ(requests[1].caption, L"");
  EXPECT_EQ(requests[1].text, L"");
}

TEST_F(MessageBoxTest, RightToLeftLanguagesGetTheReadingOrderStyle) {
  struct Case {
    std::int32_t language;
    DWORD ex_style;
  } cases[] = {{0, 0}, {864, WS_EX_RTLREADING}, {1255, WS_EX_RTLREADING}, {932, 0}};
  for (const auto& c : cases) {
    AppInfo().LanguageId = c.language;
    ShowMessageBox(reinterpret_cast<HWND>(0x10), L"t", L"c", 68, true);
    EXPECT_EQ(requests.back().ex_style, c.ex_style) << c.language;
    EXPECT_EQ(requests.back().owner, reinterpret_cast<HWND>(0x10));
    EXPECT_TRUE(requests.back().html);
  }
}

TEST_F(MessageBoxTest, WithoutADialogEveryBoxAnswersZero) {
  // With the runner removed, both the language path and the plain ShowMessageBox return 0 and
  // record no request.
  SetMessageDialogRunner(nullptr);
  EXPECT_EQ(ShowLanguageMessageBox(L"X", nullptr, MB_YESNO), 0);
  EXPECT_EQ(ShowMessageBox(nullptr, L"t", L"c", 0, false), 0);
}

}  // namespace
