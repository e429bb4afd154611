/*
 * Tests the zip archive reader and writer and the skin resource lookup built on them. The
 * ZipArchive tests write archives with WriteZipArchive or the zip tool, then open them by path or
 * from memory and read entries back. The SkinArchiveTest cases change process-wide state through
 * CPaintManagerUI (skin path and resource archive) and reset both to empty at the end, so later
 * tests start from the skin folder with no archive.
 */
#include "uilib/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "services/test_machine.h"
#include "uilib/builder.h"
#include "uilib/paint_manager.h"

namespace {

TEST(ZipTest, PasswordArchivesRoundTripAndRefuseAWrongPassword) {
  testsupport::TempDir dir;
  std::string path = (dir.path() / "a.skin").string();
  // The entry is 100000 bytes, with a byte from the index written at every seventh position so
  // that the contents are not one repeated character.
  std::string big(100000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i & 0xFF);
  ASSERT_TRUE(uilib::WriteZipArchive(
      path, {{"dlg.xml", "<Window/>"}, {"img/a.png", big}, {"empty.txt", ""}}, "pw-123"));
  uilib::ZipArchive zip;
  ASSERT_TRUE(zip.OpenFile(path, "pw-123"));
  // Names come back in the order the entries were written, empty entry included.
  EXPECT_EQ(zip.Names(), (std::vector<std::wstring>{L"dlg.xml", L"img/a.png", L"empty.txt"}));
  std::string bytes;
  // The entry was written as "img/a.png", so this read passes only if names compare without case
  // and "\" matches "/".
  ASSERT_TRUE(zip.Read(L"IMG\\A.PNG", &bytes));  // any case, either separator
  EXPECT_EQ(bytes, big);
  // A zero-length entry is still found: Read returns true with empty bytes, unlike the missing
  // name just after.
  ASSERT_TRUE(zip.Read(L"empty.txt", &bytes));
  EXPECT_EQ(bytes, "");
  EXPECT_FALSE(zip.Read(L"nothing.xml", &bytes));
  uilib::ZipArchive wrong;
  // Opening with the wrong password still succeeds; only the read of an entry fails.
  ASSERT_TRUE(wrong.OpenFile(path, "pw-124"));
  EXPECT_FALSE(wrong.Read(L"dlg.xml", &bytes));
  uilib::ZipArchive none;
  // An empty password is treated as a wrong one for these encrypted entries, so reads fail.
  ASSERT_TRUE(none.OpenFile(path, ""));
  EXPECT_FALSE(none.Read(L"dlg.xml", &bytes));
}

// The archives must be ordinary password-protected zip files: other tools read ours and we
// read theirs.
TEST(ZipTest, InteroperatesWithInfoZip) {
  testsupport::TempDir dir;
  std::string ours = (dir.path() / "ours.zip").string();
  ASSERT_TRUE(uilib::WriteZipArchive(ours, {{"hello.txt", "hello from us\n"}}, "s3cret"));
  std::string out;
  // Exit status 0 from unzip with the same password, plus the exact bytes on stdout, shows our
  // encryption is readable by that tool.
  ASSERT_EQ(testsupport::RunCommand("unzip -p -P s3cret '" + ours + "' hello.txt", &out), 0);
  EXPECT_EQ(out, "hello from us\n");
  // A wrong password must make unzip exit non-zero; its error text goes to /dev/null.
  EXPECT_NE(testsupport::RunCommand("unzip -p -P nope '" + ours + "' hello.txt 2>/dev/null", &out), 0);

  std::ofstream(dir.path() / "theirs.txt") << "hello from zip\n";
  // The zip tool encrypts theirs.txt with the same password, and ZipArchive must decrypt it.
  ASSERT_EQ(testsupport::RunCommand("cd '" + dir.path().string() +
                                    "' && zip -q -P s3cret theirs.zip theirs.txt"),
            0);
  uilib::ZipArchive zip;
  ASSERT_TRUE(zip.OpenFile((dir.path() / "theirs.zip").string(), "s3cret"));
  std::string bytes;
  ASSERT_TRUE(zip.Read(L"theirs.txt", &bytes));
  EXPECT_EQ(bytes, "hello from zip\n");
}

TEST(ZipTest, GarbageIsNoArchive) {
  // The data begins with the zip local header signature but is not a valid archive, so OpenMemory
  // must reject it, not just check the first four bytes.
  std::string junk = "PK\x03\x04 this is not a zip at all, just bytes";
  uilib::ZipArchive zip;
  EXPECT_FALSE(zip.OpenMemory(junk.data(), junk.size(), ""));
  std::string bytes;
  // After a failed open, Read on the same object finds nothing.
  EXPECT_FALSE(zip.Read(L"x", &bytes));
}

// The current archive is process-wide: it can be installed from the skin folder or from
// memory, swapped for another and put back.
TEST(SkinArchiveTest, ResourcesComeFromTheInstalledArchive) {
  testsupport::TestMachine machine;
  auto folder = machine.Host(L"C:\\Prog\\skin");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(uilib::WriteZipArchive((folder / "skin_en.skin").string(),
                                     {{"dlg.xml", "from path"}}, "pw"));
  ASSERT_TRUE(uilib::WriteZipArchive((folder / "toolbox.zip").string(),
                                     {{"dlg.xml", "from memory"}}, "pw"));
  machine.WriteFile(L"C:\\Prog\\skin\\dlg.xml", "from folder");
  CPaintManagerUI::SetSkinPath(L"C:\\Prog\\skin\\");
  std::string bytes;
  // With no archive installed, dlg.xml is read from the skin folder.
  CPaintManagerUI::SetResourceZip(L"", "");
  ASSERT_TRUE(uilib::ReadSkinResource(L"dlg.xml", &bytes));
  EXPECT_EQ(bytes, "from folder");

  // Once an archive is installed, its dlg.xml wins over the folder's file with the same name.
  CPaintManagerUI::SetResourceZip(L"skin_en.skin", "pw");
  ASSERT_TRUE(uilib::ReadSkinResource(L"dlg.xml", &bytes));
  EXPECT_EQ(bytes, "from path");

  // Swap in an archive held in memory, then restore the saved one.
  std::wstring saved_name = CPaintManagerUI::GetResourceZip();
  std::size_t saved_size = 0;
  const void* saved_data = CPaintManagerUI::GetResourceZipData(&saved_size);
  std::string memory = testsupport::ReadHostFile(folder / "toolbox.zip");
  // The name is cleared before the memory archive goes in, so nothing from the path archive is
  // left installed.
  CPaintManagerUI::SetResourceZip(L"", "pw");
  CPaintManagerUI::SetResourceZip(memory.data(), memory.size(), "pw");
  ASSERT_TRUE(uilib::ReadSkinResource(L"dlg.xml", &bytes));
  EXPECT_EQ(bytes, "from memory");
  // The saved state is put back in the form it had: memory bytes when GetResourceZipData returned
  // some, else the archive name.
  if (saved_data) CPaintManagerUI::SetResourceZip(saved_data, saved_size, "pw");
  else CPaintManagerUI::SetResourceZip(saved_name, "pw");
  ASSERT_TRUE(uilib::ReadSkinResource(L"dlg.xml", &bytes));
  EXPECT_EQ(bytes, "from path");

  // With a wrong password the read fails outright; it does not fall back to the dlg.xml in the
  // skin folder.
  CPaintManagerUI::SetResourceZip(L"skin_en.skin", "wrong");
  EXPECT_FALSE(uilib::ReadSkinResource(L"dlg.xml", &bytes));
  CPaintManagerUI::SetResourceZip(L"", "");
  CPaintManagerUI::SetSkinPath(L"");
}

// A manager with its own archive reads from it, whatever the process-wide archive is; the other
// managers, and builds and images of its windows, keep the process-wide one.
TEST(SkinArchiveTest, AManagersOwnArchiveLeavesTheOthersAlone) {
  testsupport::TestMachine machine;
  auto folder = machine.Host(L"C:\\Prog\\skin");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(uilib::WriteZipArchive((folder / "skin_en.skin").string(),
                                     {{"dlg.xml", "<Window size=\"10,10\"><Label name=\"main\"/></Window>"}},
                                     "pw"));
  ASSERT_TRUE(uilib::WriteZipArchive((folder / "other.skin").string(), {{"dlg.xml", "other by name"}}, "pw2"));
  ASSERT_TRUE(uilib::WriteZipArchive((folder / "own.zip").string(),
                                     {{"dlg.xml", "<Window size=\"10,10\"><Label name=\"own\"/></Window>"}},
                                     "pw"));
  std::string memory = testsupport::ReadHostFile(folder / "own.zip");
  CPaintManagerUI::SetSkinPath(L"C:\\Prog\\skin\\");
  CPaintManagerUI::SetResourceZip(L"skin_en.skin", "pw");

  CPaintManagerUI plain, own;
  auto handed = std::make_shared<const std::string>(memory);
  // The manager gets the archive as shared bytes with a password, separate from the process-wide
  // archive.
  own.SetOwnResourceZip(handed, "pw");
  // The manager keeps what it reads: the caller may move on to other bytes and let these go.
  handed = std::make_shared<const std::string>(memory.size(), '\0');
  // After the handed pointer is swapped and released, reads through the manager must still return
  // the original archive's contents.
  handed.reset();
  EXPECT_TRUE(own.HasOwnResourceZip());
  EXPECT_FALSE(plain.HasOwnResourceZip());
  std::string bytes;
  ASSERT_TRUE(uilib::ReadSkinResource(L"dlg.xml", &bytes, &own));
  EXPECT_NE(bytes.find("own"), std::string::npos);
  ASSERT_TRUE(uilib::ReadSkinResource(L"dlg.xml", &bytes, &plain));
  EXPECT_NE(bytes.find("main"), std::string::npos);
  ASSERT_TRUE(uilib::ReadSkinResource(L"dlg.xml", &bytes));
  EXPECT_NE(bytes.find("main"), std::string::npos);
  // Setting a manager's own archive leaves the process-wide archive name unchanged.
  EXPECT_EQ(CPaintManagerUI::GetResourceZip(), L"skin_en.skin");

  // The builder reads through the manager it builds for.
  CDialogBuilder builder;
  // Passing the manager to Create makes the builder read dlg.xml through that manager's archive,
  // so the root is the "own" label.
  std::unique_ptr<CControlUI> root(builder.Create(L"dlg.xml", nullptr, nullptr, &own));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetName(), L"own");
  CDialogBuilder builder2;
  std::unique_ptr<CControlUI> root2(builder2.Create(L"dlg.xml", nullptr, nullptr, &plain));
  ASSERT_TRUE(root2);
  EXPECT_EQ(root2->GetName(), L"main");

  // An own archive by name, with its own password; cleared, the process-wide one serves again.
  own.SetOwnResourceZip(L"other.skin", "pw2");
  ASSERT_TRUE(uilib::ReadSkinResource(L"dlg.xml", &bytes, &own));
  EXPECT_EQ(bytes, "other by name");
  // After clearing, reads through this manager fall back to the process-wide archive again.
  own.ClearOwnResourceZip();
  ASSERT_TRUE(uilib::ReadSkinResource(L"dlg.xml", &bytes, &own));
  EXPECT_NE(bytes.find("main"), std::string::npos);

  CPaintManagerUI::SetResourceZip(L"", "");
  CPaintManagerUI::SetSkinPath(L"");
}

}  // namespace
