// The S3 client against the local S3-compatible store, which checks every signature with
// botocore.
#include "cloud/s3_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>

#include "cloud/sdk_init.h"
#include "services/s3_peer.h"

namespace {

using testsupport::S3Peer;

// Each test gets its own peer store. SetUp checks that it started, initializes the library and
// maps the peer's host and port to the loopback address for libcurl, and TearDown frees that list
// and shuts the library down.
class S3ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok()) << (peer_.ok() ? "" : "peer did not start");
    cloud::InitAPI({});
    // CURLOPT_RESOLVE entries take the form "host:port:address".
    resolve_ = curl_slist_append(nullptr, (peer_.host() + ":" + std::to_string(peer_.port()) + ":127.0.0.1").c_str());
  }
  void TearDown() override {
    curl_slist_free_all(resolve_);
    cloud::ShutdownAPI({});
  }

  // Path style with the peer's CA. The resolve list is owned by the fixture and must outlive every
  // client built from this configuration, since TearDown frees it.
  cloud::s3::ClientConfiguration Config() const {
    cloud::s3::ClientConfiguration c;
    c.endpointOverride = peer_.endpoint();
    c.region = "auto";
    c.useVirtualAddressing = false;
    c.caFile = peer_.ca().string();
    curl_slist* resolve = resolve_;
    // configureHandle runs before the client's own options, which do not touch CURLOPT_RESOLVE, so
    // the mapping holds for every request.
    c.configureHandle = [resolve](CURL* h, const std::string&) { curl_easy_setopt(h, CURLOPT_RESOLVE, resolve); };
    return c;
  }
  // A different secret produces signatures the store rejects, which the error tests rely on.
  cloud::s3::S3Client Client(const std::string& secret = S3Peer::kSecretKey) const {
    return cloud::s3::S3Client({S3Peer::kAccessKey, secret, ""}, Config());
  }
  // Reads the stream to its end into one string.
  static std::string Body(cloud::s3::GetObjectOutcome& o) {
    auto& in = o.GetResult().GetBody();
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  S3Peer peer_;
  curl_slist* resolve_ = nullptr;
};

// Runs the peer's script in its self-test mode, which uses a botocore client against the same
// store, so the store's signature checks are shown to agree with an independent client. 11 is the
// length of "proof bytes".
TEST_F(S3ClientTest, FakeStoreAgreesWithBotocoreClient) {
  peer_.Put("proof.dll.zip", "proof bytes");
  std::string out;
  ASSERT_EQ(testsupport::RunPeerScript(
                "s3_server.py",
                {"selftest", "--endpoint", peer_.endpoint(), "--bucket", S3Peer::kBucket, "--key", "proof.dll.zip",
                 "--access-key", S3Peer::kAccessKey, "--secret-key", S3Peer::kSecretKey, "--ca", peer_.ca().string()},
                "", &out),
            0)
      << out;
  EXPECT_NE(out.find("\"get\": 11"), std::string::npos) << out;
  EXPECT_NE(out.find("\"wrong_secret\": \"403 SignatureDoesNotMatch\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"missing_key\": \"404 NoSuchKey\""), std::string::npos) << out;
}

// Keys with a space, a "+", non-ASCII UTF-8 and reserved punctuation must each be signed, sent and
// fetched correctly, with HEAD reporting the right length.
TEST_F(S3ClientTest, HeadAndGetKeysThatNeedEscaping) {
  for (const std::string key : {"foo.dll.zip", "dir with space/a+b.dll.zip", "\xc3\xa9t\xc3\xa9/\xe6\xbc\xa2 x.zip",
                                "odd!$&'()*,;=:@.zip"}) {
    SCOPED_TRACE(key);
    const std::string bytes = "content of " + key;
    peer_.Put(key, bytes);
    auto head = Client().HeadObject({S3Peer::kBucket, key});
    ASSERT_TRUE(head.IsSuccess()) << head.GetError().code << " " << head.GetError().message;
    EXPECT_EQ(head.GetResult().contentLength, bytes.size());

    std::int64_t received = 0;
    // Fields in order: bucket, key, a data handler that totals the block sizes, and no continue
    // handler.
    cloud::s3::GetObjectRequest req{S3Peer::kBucket, key, [&](std::int64_t n) { received += n; }, nullptr};
    auto get = Client().GetObject(req);
    ASSERT_TRUE(get.IsSuccess()) << get.GetError().code << " " << get.GetError().message;
    EXPECT_EQ(Body(get), bytes);
    EXPECT_EQ(received, static_cast<std::int64_t>(bytes.size()));
  }
}

// The store checks the signature against the path it receives, so the path sent must be the
// one signed, "." and ".." parts of the key included.
TEST_F(S3ClientTest, KeysWithDotPartsAreSentAsSigned) {
  for (const std::string key : {"x/../y.zip", "./y.zip", "a/./b/../../y.zip"}) {
    SCOPED_TRACE(key);
    peer_.Put(key, "bytes of " + key);
    auto head = Client().HeadObject({S3Peer::kBucket, key});
    ASSERT_TRUE(head.IsSuccess()) << head.GetError().code << " " << head.GetError().message;
    auto get = Client().GetObject({S3Peer::kBucket, key, nullptr, nullptr});
    ASSERT_TRUE(get.IsSuccess()) << get.GetError().code << " " << get.GetError().message;
    EXPECT_EQ(Body(get), "bytes of " + key);
    // The peer's log must show the path exactly as the key reads, with no "." or ".." part folded
    // away.
    EXPECT_NE(peer_.RequestLog().find("\"path\": \"/" + std::string(S3Peer::kBucket) + "/" + key + "\""),
              std::string::npos);
  }
}

// Without a Content-Length the body grows as it arrives: across small steps, across the step to
// large pages and over many of those, every byte lands where it belongs.
TEST_F(S3ClientTest, BodiesWithoutALengthArriveWhole) {
  // The sizes cover an empty body, one byte, one byte past 4096, and two sizes a few bytes past
  // whole mebibytes. The 300001-byte chunks do not line up with any of those boundaries.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, std::size_t{(2u << 20) + 5},
                           std::size_t{(9u << 20) + 3}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // The bytes depend on their position, so a block that is misplaced, repeated or lost changes
    // the content.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
    const std::string key = "chunked" + std::to_string(size) + ".zip";
    peer_.Put(key, bytes);
    peer_.SetBehaviour(key, R"({"mode":"chunked","chunk":300001})");
    std::int64_t received = 0;
    auto get = Client().GetObject({S3Peer::kBucket, key, [&](std::int64_t n) { received += n; }, nullptr});
    ASSERT_TRUE(get.IsSuccess()) << get.GetError().code << " " << get.GetError().message;
    EXPECT_EQ(get.GetResult().GetContentLength(), size);
    // A plain == check reports only true or false, so a failure does not print megabytes of both
    // values.
    EXPECT_TRUE(Body(get) == bytes);
    EXPECT_EQ(received, static_cast<std::int64_t>(size));
  }
}

// A HEAD error has no body, so for HEAD only the status is compared; GET also gets the code from
// the store's XML.
TEST_F(S3ClientTest, ErrorsCarryStoreStatusAndCode) {
  peer_.Put("present.zip", "x");
  struct Row {
    const char* name;
    std::string key, secret;
    int status;
    const char* getCode;
  };
  const Row rows[] = {
      {"missing key", "absent.zip", S3Peer::kSecretKey, 404, "NoSuchKey"},
      {"wrong secret", "present.zip", "not-the-secret", 403, "SignatureDoesNotMatch"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto head = Client(r.secret).HeadObject({S3Peer::kBucket, r.key});
    ASSERT_FALSE(head.IsSuccess());
    EXPECT_EQ(head.GetError().httpStatus, r.status);
    auto get = Client(r.secret).GetObject({S3Peer::kBucket, r.key, nullptr, nullptr});
    ASSERT_FALSE(get.IsSuccess());
    EXPECT_EQ(get.GetError().httpStatus, r.status);
    EXPECT_EQ(get.GetError().code, r.getCode);
    EXPECT_FALSE(get.GetError().message.empty());
    // The rejected secret must not show up in the text a caller may log.
    EXPECT_EQ(get.GetError().message.find("not-the-secret"), std::string::npos);
  }
}

// A fixed clock puts the request date far from the store's time; the store refuses it, and the
// code comes from its XML error body.
TEST_F(S3ClientTest, RequestDatedFarFromNowIsRefused) {
  peer_.Put("present.zip", "x");
  auto config = Config();
  config.clock = [] { return std::int64_t{1700000000}; };
  auto get = cloud::s3::S3Client({S3Peer::kAccessKey, S3Peer::kSecretKey, ""}, config)
                 .GetObject({S3Peer::kBucket, "present.zip", nullptr, nullptr});
  ASSERT_FALSE(get.IsSuccess());
  EXPECT_EQ(get.GetError().code, "RequestTimeTooSkewed");
}

// The continue handler allows the transfer until the first block has arrived. The check in
// GetObject and the progress checks pass, and the check in the first OnWrite stops the transfer,
// so exactly one block is counted.
TEST_F(S3ClientTest, ContinueHandlerStopsTransfer) {
  peer_.Put("big.zip", std::string(4 << 20, 'b'));
  peer_.SetBehaviour("big.zip", R"({"mode":"drip","chunk":65536,"delay":0.01})");
  int blocks = 0;
  cloud::s3::GetObjectRequest req{S3Peer::kBucket, "big.zip", [&](std::int64_t) { ++blocks; },
                                  [&] { return blocks == 0; }};
  auto get = Client().GetObject(req);
  ASSERT_FALSE(get.IsSuccess());
  EXPECT_EQ(get.GetError().code, "RequestCancelled");
  EXPECT_EQ(blocks, 1);
}

TEST_F(S3ClientTest, BrokenTransfersFail) {
  peer_.Put("cut.zip", std::string(1 << 20, 'c'));
  // The headers announce 1 MiB and a 200 status, but the connection ends after 300000 bytes, so
  // curl fails and FailureOf reports NetworkError.
  peer_.SetBehaviour("cut.zip", R"({"mode":"cut","cut_at":300000})");
  auto cut = Client().GetObject({S3Peer::kBucket, "cut.zip", nullptr, nullptr});
  ASSERT_FALSE(cut.IsSuccess());
  EXPECT_EQ(cut.GetError().code, "NetworkError");
}

// A store that stops answering, before its status line or after its headers, fails the
// download within the client's time-out, not when the store gives up. The store stays silent far
// longer than the bound, and the bound lies far above the configured second, so only a time-out
// that is not the one configured misses it.
TEST_F(S3ClientTest, StalledTransferFailsWithinItsTimeOut) {
  const struct {
    const char* what;
    const char* behaviour;
  } stalls[] = {
      {"before its answer", R"({"mode":"stall","stall_headers":true,"stall":30})"},
      {"after the headers", R"({"mode":"stall","cut_at":0,"stall":30})"},
  };
  auto config = Config();
  // 1000 ms gives a 1 s low-speed window; the peer stays silent 30 s, and the assertion allows 10
  // s.
  config.requestTimeoutMs = 1000;
  const cloud::s3::S3Client client({S3Peer::kAccessKey, S3Peer::kSecretKey, ""}, config);
  for (const auto& s : stalls) {
    SCOPED_TRACE(s.what);
    peer_.Put("stall.zip", std::string(1 << 20, 's'));
    peer_.SetBehaviour("stall.zip", s.behaviour);
    const auto start = std::chrono::steady_clock::now();
    auto stalled = client.GetObject({S3Peer::kBucket, "stall.zip", nullptr, nullptr});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(stalled.IsSuccess());
    EXPECT_EQ(stalled.GetError().code, "NetworkError");
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

// The 3 MiB object is announced above the 1 MiB cap, so the first block is refused.
TEST_F(S3ClientTest, BodyLargerThanCapFails) {
  peer_.Put("large.zip", std::string(3 << 20, 'l'));
  auto config = Config();
  config.maxBodyBytes = 1 << 20;
  auto get = cloud::s3::S3Client({S3Peer::kAccessKey, S3Peer::kSecretKey, ""}, config)
                 .GetObject({S3Peer::kBucket, "large.zip", nullptr, nullptr});
  ASSERT_FALSE(get.IsSuccess());
  EXPECT_EQ(get.GetError().code, "ResponseTooLarge");
}

TEST_F(S3ClientTest, UntrustedCertificateIsRefused) {
  peer_.Put("present.zip", "x");
  auto config = Config();
  config.caFile.clear();  // the system store does not know the test CA
  auto get = cloud::s3::S3Client({S3Peer::kAccessKey, S3Peer::kSecretKey, ""}, config)
                 .GetObject({S3Peer::kBucket, "present.zip", nullptr, nullptr});
  ASSERT_FALSE(get.IsSuccess());
  // TLS verification fails before any HTTP exchange, so no status arrives and the peer logs no
  // request.
  EXPECT_EQ(get.GetError().httpStatus, 0);
  EXPECT_EQ(peer_.RequestLog(), "");
}

// Two inits and one shutdown leave a count of 1; the next shutdown reaches 0 and cleans up, and
// the extra one leaves the count at 0.
TEST(SdkInit, CountedPairs) {
  EXPECT_EQ(cloud::InitCount(), 0);
  cloud::InitAPI({});
  cloud::InitAPI({});
  cloud::ShutdownAPI({});
  EXPECT_EQ(cloud::InitCount(), 1);
  cloud::ShutdownAPI({});
  cloud::ShutdownAPI({});  // unmatched: ignored
  EXPECT_EQ(cloud::InitCount(), 0);
}

}  // namespace
