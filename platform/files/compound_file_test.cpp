/*
 * Builds compound files with platform::BuildCompoundFile, writes them into a TestMachine at a
 * Windows path, and reads them back through StgOpenStorage, OpenStream and Read. The first test
 * covers case-insensitive names, exclusive stream opens, empty and missing streams, and a
 * cross-check with Python's olefile. The second covers open failures and how a storage's share
 * mode meets CreateFileW handles on the same file.
 */
#include "platform/files/compound_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/files/win_file.h"
#include "platform/text/text.h"
#include "services/test_machine.h"

namespace {

const wchar_t kPath[] = L"C:\\Program Files (x86)\\Ravendel\\language\\en.dat";

// Reads `piece` bytes at a time until Read fails or gives 0. The 9-byte "UI stream" read with
// piece 4 takes reads of 4, 4 and 1, then one of 0.
std::string ReadAll(CompoundStream* stream, ULONG piece) {
  std::string out;
  std::string buf(piece, '\0');
  ULONG read = 0;
  while (stream->Read(buf.data(), piece, &read) == S_OK && read > 0) out.append(buf.data(), read);
  return out;
}

TEST(CompoundFileTest, StreamsRoundTripAndPythonReadsThem) {
  testsupport::TestMachine machine;
  std::string small = "UI stream";
  std::string big(70000, '\0');
  // Each byte depends on its position, so a chunk read from the wrong offset changes the result.
  // Read in 4096-byte pieces this takes 17 full reads and one of 368 bytes.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  std::string file = platform::BuildCompoundFile({{L"UI", small}, {L"Message", big}, {L"Empty", ""}});
  ASSERT_FALSE(file.empty());
  machine.WriteFile(kPath, file);

  std::unique_ptr<CompoundStorage> storage;
  ASSERT_EQ(StgOpenStorage(kPath, STGM_READ | STGM_SHARE_DENY_WRITE, &storage), S_OK);
  std::vector<std::wstring> names = storage->Names();
  ASSERT_EQ(names.size(), 3u);
  std::unique_ptr<CompoundStream> stream;
  // Lower-case "ui" must find the stream stored as "UI".
  ASSERT_EQ(storage->OpenStream(L"ui", STGM_READ | STGM_SHARE_EXCLUSIVE, &stream), S_OK);  // any case
  EXPECT_EQ(stream->Size(), small.size());
  EXPECT_EQ(ReadAll(stream.get(), 4), small);
  // Open exclusively once at a time.
  std::unique_ptr<CompoundStream> again;
  // The first exclusive stream is still alive, so a second one is refused; resetting it on the
  // next line lets the same open succeed.
  EXPECT_EQ(storage->OpenStream(L"UI", STGM_READ | STGM_SHARE_EXCLUSIVE, &again), STG_E_ACCESSDENIED);
  stream.reset();
  EXPECT_EQ(storage->OpenStream(L"UI", STGM_READ | STGM_SHARE_EXCLUSIVE, &again), S_OK);
  ASSERT_EQ(storage->OpenStream(L"Message", STGM_READ | STGM_SHARE_EXCLUSIVE, &stream), S_OK);
  EXPECT_EQ(ReadAll(stream.get(), 4096), big);
  ASSERT_EQ(storage->OpenStream(L"Empty", STGM_READ | STGM_SHARE_EXCLUSIVE, &stream), S_OK);
  EXPECT_EQ(ReadAll(stream.get(), 16), "");
  EXPECT_EQ(storage->OpenStream(L"Missing", STGM_READ, &stream), STG_E_FILENOTFOUND);

  // An independent reader (Python's olefile) sees the same streams.
  std::string out;
  // Prints every stream path, sorted and joined with '/', followed by the MD5 of its contents.
  std::string script =
      "import olefile,hashlib,sys\n"
      "o=olefile.OleFileIO(sys.argv[1])\n"
      "for e in sorted(o.listdir()):\n"
      "  print('/'.join(e), hashlib.md5(o.openstream(e).read()).hexdigest())\n";
  testsupport::TempDir dir;
  std::ofstream(dir.path() / "read.py") << script;
  ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 " + (dir.path() / "read.py").string() + " '" +
                                        machine.Host(kPath).string() + "'",
                                    &out),
            0);
  // UI and Message are only checked to be listed; Empty is checked with its digest too.
  EXPECT_NE(out.find("UI "), std::string::npos) << out;
  EXPECT_NE(out.find("Message "), std::string::npos) << out;
  EXPECT_NE(out.find("Empty d41d8cd98f00b204e9800998ecf8427e"), std::string::npos) << out;
}

TEST(CompoundFileTest, OpenFailures) {
  testsupport::TestMachine machine;
  std::unique_ptr<CompoundStorage> storage;
  // No file was written at this path, so opening it reports the file as missing.
  EXPECT_EQ(StgOpenStorage(L"C:\\Program Files (x86)\\Ravendel\\en.dat", STGM_READ | STGM_SHARE_DENY_WRITE, &storage),
            STG_E_FILENOTFOUND);
  machine.WriteFile(kPath, "plain text, not a compound file");
  EXPECT_EQ(StgOpenStorage(kPath, STGM_READ | STGM_SHARE_DENY_WRITE, &storage), STG_E_FILEALREADYEXISTS);
  // A failed open leaves the out pointer empty.
  EXPECT_EQ(storage, nullptr);
  machine.WriteFile(kPath, platform::BuildCompoundFile({{L"UI", "x"}}));
  {
    // A writer holds the file: reading with writing denied cannot open it.
    HANDLE writer = CreateFileW(kPath, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // The writer's handle shares only reading, and the storage's deny-write share refuses any open
    // writer, so the two exclude each other.
    EXPECT_EQ(StgOpenStorage(kPath, STGM_READ | STGM_SHARE_DENY_WRITE, &storage), STG_E_SHAREVIOLATION);
    CloseHandle(writer);
  }
  ASSERT_EQ(StgOpenStorage(kPath, STGM_READ | STGM_SHARE_DENY_WRITE, &storage), S_OK);
  // While the storage is open, nobody may write the file.
  HANDLE writer = CreateFileW(kPath, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  // The storage keeps its handle, with writing denied, until it is reset.
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  storage.reset();
  writer = CreateFileW(kPath, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
  // A stream keeps its data after the storage is gone.
  std::unique_ptr<CompoundStream> stream;
  ASSERT_EQ(StgOpenStorage(kPath, STGM_READ | STGM_SHARE_DENY_WRITE, &storage), S_OK);
  ASSERT_EQ(storage->OpenStream(L"UI", STGM_READ | STGM_SHARE_EXCLUSIVE, &stream), S_OK);
  // The stream has to stay readable after its storage is destroyed.
  storage.reset();
  EXPECT_EQ(ReadAll(stream.get(), 8), "x");
}

}  // namespace
