#include "support/channel.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/handle.h"
#include "support/receive_buffer.h"
#include "tests/testing/allocation_limit.h"
#include "tests/testing/curl_double.h"
#include "tests/testing/disguised_secret.h"
#include "tests/testing/scoped_environment.h"
#include "tests/testing/temp_directory.h"

namespace {

/// Receives the paths whose existence is tested, when a test wants them.
std::vector<std::string>* testedPaths = nullptr;

}  // namespace

// Takes the place of the system's function in this program.
int access(const char* path, int mode) noexcept {
  if (testedPaths != nullptr) testedPaths->push_back(path);
  return faccessat(AT_FDCWD, path, mode, 0);
}

namespace corvel::storage::support {
namespace {

using namespace storage::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;

using ChannelPtr = std::unique_ptr<WSHandle, HandleDeleter<WSShutdown>>;

constexpr int kKind = 13;
constexpr std::size_t kLongestAnswer = std::size_t{256} << 20;

/// A channel without certificates of its own, over which nothing travels.
class ChannelTest : public ::testing::Test {
 protected:
  static ChannelPtr Open(const std::string& url, const std::string& keydir = "") {
    return ChannelPtr(WSInit(url.c_str(), "me", "pw", keydir.c_str(), 0));
  }

  int Request(const ChannelPtr& channel, const std::string& text = "discover") {
    const int result = WSRequestExt(channel.get(), kKind, &reply, "action", text.c_str(), 0);
    answer.reset(reply.text);
    return result;
  }

  /// The value of `option` in a request over a channel to `url`.
  std::string Sent(const std::string& option, const std::string& url,
                   const std::string& keydir = "") {
    const ChannelPtr channel = Open(url, keydir);
    if (channel == nullptr) return "(refused)";
    curl.options.clear();
    EXPECT_EQ(Request(channel), 0);
    return curl.Option(option);
  }

  /// The server of "spa" must be verified, by `file` alone if there is one.
  void ExpectTrust(const std::string& keydir, const std::string& file) {
    EXPECT_EQ(Sent("CAINFO", "vrmo://spa:10082/x", keydir), file);
    EXPECT_EQ(curl.Option("CAPATH"), file == "(unset)" ? "(unset)" : "(null)");
    EXPECT_EQ(curl.Option("SSL_VERIFYPEER"), "1");
    EXPECT_EQ(curl.Option("SSL_VERIFYHOST"), "2");
  }

  /// A request must fail and leave the caller's reply as it was.
  static void ExpectFailure() {
    WSReply untouched;
    untouched.status = 77;
    EXPECT_NE(WSRequestExt(Open("vrmo://spa").get(), kKind, &untouched, "action", "x", 0), 0);
    EXPECT_EQ(untouched.status, 77);
    EXPECT_EQ(untouched.text, nullptr);
  }

  TempDirectory plugins;
  TempDirectory keys;
  ScopedEnvironment pluginPath{"QUORVEX_PLUGIN_PATH", plugins.path().c_str()};
  CurlDouble curl;
  WSReply reply;
  HeapText answer;
};

TEST_F(ChannelTest, AnswersOrFailsWhicheverAllocationFails) {
  const std::string text = "x";
  int result = 0;
  const std::size_t failed = ForEachFailedAllocation(
      [&] {
        result = -1;
        reply.status = 77;
        curl.options.clear();
        const ChannelPtr channel = Open("vrmo://spa", keys.path());
        if (channel != nullptr) result = Request(channel, text);
      },
      [&](bool threw) {
        EXPECT_EQ(reply.status, result == 0 ? 0 : 77);
        EXPECT_TRUE(!threw || result == -1);
        if (result != 0) return;
        EXPECT_THAT(curl.options,
                    Contains("HTTPHEADER=X-Quorvex-Request-Kind: 13|X-Quorvex-Parameter: action|"
                             "Content-Type: application/octet-stream"));
      });
  EXPECT_EQ(result, 0);
  EXPECT_GT(failed, 20U);
}

TEST_F(ChannelTest, StandsForAnHttpsAddress) {
  const struct {
    const char* url;
    const char* address;
  } kRows[] = {
      {"vrmo://spa", "https://spa/vrmo.php"},
      {"vrmo://spa/", "https://spa/vrmo.php"},
      {"vrmo://spa:10082", "https://spa:10082/vrmo.php"},
      {"vrmo://spa/ws/entry.php", "https://spa/ws/entry.php"},
      {"vrmo://spa.example.org:1/a/", "https://spa.example.org:1/a/"},
      {"vrmo://[::1]:8443", "https://[::1]:8443/vrmo.php"},
      {"vrmo://user:secret@spa/x", "https://spa/x"},
  };
  for (const auto& row : kRows) EXPECT_EQ(Sent("URL", row.url), row.address) << row.url;
}

TEST_F(ChannelTest, RefusesAddressesWithoutAHost) {
  for (const char* url :
       {"", "vrmo://", "spa", "vrmo", "vrmo://h:99999", "vrmo://a b", "vrmo://[::1"}) {
    EXPECT_EQ(Open(url), nullptr) << url;
  }
}

TEST_F(ChannelTest, RefusesALoginWithAColon) {
  for (const char* login : {":", "a:b", ":a", "a:"}) {
    EXPECT_EQ(WSInit("vrmo://spa", login, "pw", "", 0), nullptr) << login;
  }
  const ChannelPtr channel(WSInit("vrmo://spa", "me", "p:w:", "", 0));
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(Request(channel), 0);
  EXPECT_EQ(curl.Option("PASSWORD"), "p:w:");
}

TEST_F(ChannelTest, SendsNothingUntilItIsAsked) {
  const ChannelPtr channel = Open("vrmo://spa");
  ASSERT_NE(channel, nullptr);
  EXPECT_THAT(curl.options, IsEmpty());
  EXPECT_THAT(curl.bodies, IsEmpty());
}

TEST_F(ChannelTest, SendsTheRequestWithItsKindAndParameter) {
  EXPECT_EQ(Request(Open("vrmo://spa"), "create&agentid=42"), 0);
  EXPECT_THAT(curl.bodies, ElementsAre("create&agentid=42"));
  EXPECT_THAT(curl.options,
              IsSupersetOf({"URL=https://spa/vrmo.php", "TIMEOUT=120", "CONNECTTIMEOUT=120",
                            "PROTOCOLS_STR=https", "USERNAME=me", "PASSWORD=pw",
                            "HTTPHEADER=X-Quorvex-Request-Kind: 13|X-Quorvex-Parameter: action|"
                            "Content-Type: application/octet-stream"}));
}

TEST_F(ChannelTest, SendsAnEmptyRequestText) {
  EXPECT_EQ(Request(Open("vrmo://spa"), ""), 0);
  EXPECT_THAT(curl.bodies, ElementsAre(""));
}

TEST_F(ChannelTest, SendsTheGivenKindAndParameter) {
  const ChannelPtr channel = Open("vrmo://spa");
  EXPECT_EQ(WSRequestExt(channel.get(), -2, &reply, "other", "", 0), 0);
  EXPECT_THAT(curl.options,
              Contains("HTTPHEADER=X-Quorvex-Request-Kind: -2|X-Quorvex-Parameter: other|"
                       "Content-Type: application/octet-stream"));
}

TEST_F(ChannelTest, TrustsTheServersOwnCertificateFirst) {
  keys.Write("ca.pem", "");
  const std::string file = plugins.Write("spa.pem", "");
  ExpectTrust(keys.path(), file);
  ExpectTrust("", file);
}

TEST_F(ChannelTest, TrustsTheAuthorityOfTheKeyDirectoryNext) {
  plugins.Write("other.pem", "");
  const std::string file = keys.Write("ca.pem", "");
  ExpectTrust(keys.path(), file);
}

TEST_F(ChannelTest, TrustsTheSystemsAuthoritiesOtherwise) {
  ExpectTrust(keys.path(), "(unset)");
  ExpectTrust("", "(unset)");
}

TEST_F(ChannelTest, LooksForAnAuthorityInTheKeyDirectoryAlone) {
  std::vector<std::string> paths;
  testedPaths = &paths;
  Open("vrmo://spa", "");
  Open("vrmo://spa", "/keys");
  testedPaths = nullptr;
  const std::string server = plugins.File("spa.pem");
  EXPECT_THAT(paths, ElementsAre(server, server, "/keys/ca.pem"));
}

TEST_F(ChannelTest, VerifiesTheServerWhateverTheEnvironmentSays) {
  const ScopedEnvironment verify("QUORVEX_SSL_VERIFY", "0");
  ExpectTrust("", "(unset)");
  const std::string file = plugins.Write("spa.pem", "");
  ExpectTrust("", file);
}

TEST_F(ChannelTest, HandsOutStatusAndTextOfTheReply) {
  curl.parts = {"***BEGIN***\n", "0\n"};
  for (const auto& [header, status] :
       {std::pair("0", 0), std::pair("7", 7), std::pair("-1", -1), std::pair("007", 7)}) {
    curl.statusHeaders = {header};
    EXPECT_EQ(Request(Open("vrmo://spa")), 0);
    EXPECT_EQ(reply.status, status);
    EXPECT_STREQ(answer.get(), "***BEGIN***\n0\n");
  }
}

TEST_F(ChannelTest, HandsOutNoTextWhenTheReplyHasNone) {
  EXPECT_EQ(Request(Open("vrmo://spa")), 0);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(answer, nullptr);
}

TEST_F(ChannelTest, CarriesOneRequestAfterAnother) {
  const ChannelPtr channel = Open("vrmo://spa");
  curl.parts = {"first"};
  EXPECT_EQ(Request(channel, "one"), 0);
  EXPECT_STREQ(answer.get(), "first");
  curl.parts = {"second"};
  EXPECT_EQ(Request(channel, "two"), 0);
  EXPECT_STREQ(answer.get(), "second");
  EXPECT_THAT(curl.bodies, ElementsAre("one", "two"));
}

TEST_F(ChannelTest, FailsWhenTheTransferFails) {
  curl.parts = {"partial"};
  for (const CURLcode failure : {CURLE_COULDNT_CONNECT, CURLE_PEER_FAILED_VERIFICATION,
                                 CURLE_OPERATION_TIMEDOUT, CURLE_RECV_ERROR}) {
    curl.performResult = failure;
    ExpectFailure();
  }
}

TEST_F(ChannelTest, FailsForEveryHttpStatusBut200) {
  for (const long status : {0L, 100L, 201L, 204L, 301L, 302L, 401L, 404L, 500L}) {
    SCOPED_TRACE(status);
    curl.httpStatus = status;
    ExpectFailure();
  }
  curl.httpStatus = 200;
  curl.infoResult = CURLE_BAD_FUNCTION_ARGUMENT;
  ExpectFailure();
}

TEST_F(ChannelTest, FailsUnlessTheStatusStandsThereOnceAsANumber) {
  for (const std::vector<std::string>& headers : {std::vector<std::string>{},
                                                  {""},
                                                  {"ok"},
                                                  {"0x"},
                                                  {" 0"},
                                                  {"0 "},
                                                  {"+0"},
                                                  {"1.0"},
                                                  {"-"},
                                                  {"99999999999"},
                                                  {"0", "0"},
                                                  {"0", "1"}}) {
    SCOPED_TRACE(::testing::PrintToString(headers));
    curl.statusHeaders = headers;
    ExpectFailure();
  }
}

TEST_F(ChannelTest, FailsForAReplyWhosePartsTogetherAreTooLong) {
  curl.parts = {std::string(kLongestAnswer, 'x'), "x"};
  ExpectFailure();
}

TEST_F(ChannelTest, FailsWhenATransferCannotBeMadeOrConfigured) {
  for (const char* option : {"SSL_VERIFYPEER", "POSTFIELDS"}) {
    curl.refusedOption = option;
    ExpectFailure();
  }
  curl.refusedOption = "";
  curl.hasHandles = false;
  ExpectFailure();
  curl.hasHandles = true;
  curl.startResult = CURLE_OUT_OF_MEMORY;
  ExpectFailure();
  EXPECT_THAT(curl.bodies, IsEmpty());
}

TEST_F(ChannelTest, LeavesNoPasswordBehindWhenItIsShutDown) {
  for (const std::size_t length : {12U, 60U}) {
    const DisguisedSecret password(length);
    WSHandle* channel = nullptr;
    password.Reveal(
        [&](const char* text) { channel = WSInit("vrmo://spa", "the login", text, "", 0); });
    EXPECT_EQ(password.Copies(), 1U);
    WSShutdown(channel);
    EXPECT_EQ(password.Copies(), 0U);
  }
}

TEST(WSShutdown, IgnoresAMissingHandle) { WSShutdown(nullptr); }

}  // namespace
}  // namespace corvel::storage::support
