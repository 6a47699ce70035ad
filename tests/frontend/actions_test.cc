#include "frontend/actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "support/password.h"
#include "tests/testing/authority_answers.h"
#include "tests/testing/command_line.h"
#include "tests/testing/fake_registry_host.h"
#include "tests/testing/outcome.h"
#include "tests/testing/temp_directory.h"

namespace corvel::storage::tzregister {
namespace {

using namespace storage::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::StartsWith;

constexpr char kKeyHeader[] = "-----BEGIN PRIVATE KEY-----\n";
constexpr char kCertificateHeader[] = "-----BEGIN CERTIFICATE-----\n";

/// A host whose registry names two components, each with a configuration file
/// that points to an authority of its own.
class ActionTest : public ::testing::Test {
 protected:
  ActionTest() {
    host.registryFile = directory.Write(
        "qxregistry.cfg", "[Agent]\nconfigfilepath=" + Credentials("agent.cfg", "http://agent") +
                              "\npath=/opt/agent\n[Other]\nconfigfilepath=" +
                              Credentials("other.cfg", "http://other") + "\npath=/opt/other\n");
  }

  std::string Credentials(const std::string& name, const std::string& url) const {
    return directory.Write(name, CredentialFile(url, directory.path()));
  }

  Outcome Perform(const std::string& action, const Words& arguments) {
    return OutcomeOf([&] { return Result(action, arguments); });
  }

  const SentRequest& Sent(std::size_t index) { return network.http.requests.at(index); }

  TempDirectory directory;
  FakeRegistryHost host;
  FakeNetwork network;

 private:
  /// Performs `action` with `arguments` behind an account on the command line.
  int Result(const std::string& action, const Words& arguments) {
    const auto parsed = Options(AccountWith(arguments));
    const support::ParsedOptions options(parsed);
    const std::string type = options.TextOr("type", "");
    WSCataProxy proxy(parsed, network.network);
    Registrator registrator(parsed, &proxy);
    return PerformAction(action, {options, type, &proxy, &registrator, host});
  }
};

TEST_F(ActionTest, DiscoverAsksForTheStoragePool) {
  network.http.Answer(NoRecords());
  ExpectSuccess(Perform("discover", {}));
  ASSERT_EQ(network.http.requests.size(), 1U);
  EXPECT_EQ(Sent(0).url, "http://spa/ws_storagepool.php");
  EXPECT_THAT(Sent(0).form,
              ElementsAre(Pair("action", "discover"), Pair("login", "me"), Pair("passwd", "pw")));
}

const Words kRegister = {"--type", "Agent", "--agentType", "1", "--hostname", "myhost"};

TEST_F(ActionTest, RegisterRegistersAndThenFetchesTheConfigurationFileOfTheNewId) {
  network.http.Answer(AgentAnswer("42", "sys", "syspw"));
  network.http.Answer(TemplateAnswer("[paths]\\nlog=logs\\n"));
  const Outcome call = Perform("register", kRegister);
  ExpectSuccess(call, "[paths]\nlog=/opt/agent/logs\n\n##Configfile written to \n");
  ASSERT_EQ(network.http.requests.size(), 2U);
  EXPECT_EQ(Sent(0).url, "http://spa/ws_agent.php");
  EXPECT_EQ(FormValue(Sent(0), "action"), "register");
  EXPECT_EQ(FormValue(Sent(0), "agentid"), "0");
  EXPECT_EQ(FormValue(Sent(0), "hostName"), "myhost");
  EXPECT_EQ(FormValue(Sent(0), "type"), "1");
  EXPECT_EQ(Sent(1).url, "http://spa/ws_configfile.php");
  EXPECT_EQ(FormValue(Sent(1), "agentid"), "42");
}

TEST_F(ActionTest, RegisterSendsTheAgentIdThatWasGiven) {
  network.http.Answer(AgentAnswer("42", "sys", "syspw"));
  network.http.Answer(TemplateAnswer("[a]\\n"));
  EXPECT_EQ(Perform("register", With(kRegister, {"--agentid", "9"})).result, 0);
  EXPECT_EQ(FormValue(Sent(0), "agentid"), "9");
}

TEST_F(ActionTest, RegisterStoresTheNewAccountInTheConfigurationFile) {
  const std::string keyFile = directory.Write("auth.key", "key material");
  network.http.Answer(AgentAnswer("42", "sys", "syspw"));
  network.http.Answer(TemplateAnswer("[paths]\\nkeydir=" + directory.path() + "\\n"));
  const Outcome call =
      Perform("register", {"--type", "Agent", "--agentType", "0", "--hostname", "h"});
  std::istringstream written(call.out);
  tzconfig::TZConfig config;
  ASSERT_EQ(tzconfig::TZConfigFile("", "").LoadConfig(&written, &config), 0);
  std::string login;
  std::string sealed;
  std::string comment;
  ASSERT_EQ(config.GetOptionValue("systemaccount", "login", &login, &comment), 0);
  ASSERT_EQ(config.GetOptionValue("systemaccount", "passwd", &sealed, &comment), 0);
  EXPECT_EQ(login, "sys");
  char plain[16] = {};
  EXPECT_EQ(DecryptPasswdWithKey(keyFile.c_str(), sealed.c_str(), plain, sizeof(plain)), 0);
  EXPECT_STREQ(plain, "syspw");
}

TEST_F(ActionTest, RegisterFailsWithoutAHostName) {
  EXPECT_THROW(Perform("register", {"--type", "Agent", "--agentType", "1"}), boost::bad_any_cast);
  EXPECT_THAT(network.http.requests, IsEmpty());
}

TEST_F(ActionTest, ConfigFileFetchesTheFileOfTheGivenId) {
  network.http.Answer(TemplateAnswer("[a]\\n"));
  network.http.Answer(TemplateAnswer("[a]\\n"));
  EXPECT_EQ(Perform("configfile", {"--type", "Agent", "--agentid", "5"}).result, 0);
  EXPECT_EQ(Perform("configfile", {"--type", "Agent"}).result, 0);
  EXPECT_EQ(Sent(0).url, "http://spa/ws_configfile.php");
  EXPECT_EQ(FormValue(Sent(0), "agentid"), "5");
  EXPECT_EQ(FormValue(Sent(1), "agentid"), "0");
}

TEST_F(ActionTest, NumbersTravelAsSigned) {
  network.http.Answer(TemplateAnswer("[a]\\n"));
  Perform("configfile", {"--type", "Agent", "--agentid", "18446744073709551615"});
  EXPECT_EQ(FormValue(Sent(0), "agentid"), "-1");
}

TEST_F(ActionTest, ConfigFileLeavesTheAccountOfTheTemplate) {
  network.http.Answer(TemplateAnswer("[systemaccount]\\nlogin=l\\npasswd=p\\n"));
  const Outcome call = Perform("configfile", {"--type", "Agent", "--agentType", "0"});
  EXPECT_EQ(call.out, "[systemaccount]\nlogin=l\npasswd=p\n[paths]\n\n##Configfile written to \n");
}

TEST_F(ActionTest, ConfigFileWritesToThePlaceOfTheNamedProduct) {
  network.http.Answer(TemplateAnswer("[a]\\n"));
  const Outcome call =
      Perform("configfile", {"--type", "Agent", "--todisk", "--productname", "Other"});
  EXPECT_EQ(call.out, "##Configfile written to " + directory.File("other.cfg") + "\n");
  EXPECT_EQ(ReadFile(directory.File("other.cfg")), "[a]\n[paths]\n");
}

TEST_F(ActionTest, CertificatePrintsKeyAndCertificateWithoutAskingTheRegistry) {
  host.registryFile = directory.File("missing.cfg");
  const Outcome call = Perform("certificate", {"--type", "Agent", "--keydir", "/nowhere"});
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.err, "");
  EXPECT_THAT(call.out, StartsWith(kKeyHeader));
  EXPECT_NE(call.out.find(kCertificateHeader), std::string::npos);
  EXPECT_THAT(network.http.requests, IsEmpty());
}

TEST_F(ActionTest, CertificateNamesItsFilesForTheTypeInTheKeyDirectory) {
  ExpectSuccess(
      Perform("certificate", {"--type", "Agent", "--todisk", "--keydir", directory.path()}));
  EXPECT_THAT(ReadFile(directory.File("Agent.cert")), StartsWith(kCertificateHeader));
  EXPECT_THAT(ReadFile(directory.File("Agent.key")), StartsWith(kKeyHeader));
}

TEST_F(ActionTest, CertificateTakesTheKeyDirectoryOfTheAgentsFileWhateverTheProduct) {
  directory.Write("other.cfg", CredentialFile("http://other", "/nowhere"));
  ExpectSuccess(Perform("certificate", {"--type", "Agent", "--todisk", "--productname", "Other"}));
  EXPECT_TRUE(Exists(directory.File("Agent.key")));
}

TEST_F(ActionTest, CertificateTakesTheKeyDirectoryOfTheGivenFileWithoutAskingTheRegistry) {
  host.registryFile = directory.File("missing.cfg");
  ExpectSuccess(Perform(
      "certificate", {"--type", "Agent", "--todisk", "--configfile", directory.File("other.cfg")}));
  EXPECT_TRUE(Exists(directory.File("Agent.cert")));
}

TEST_F(ActionTest, CertificateWritesTheCertificateToTheFirstFile) {
  const std::string first = directory.File("first");
  const std::string second = directory.File("second");
  ExpectSuccess(Perform("certificate", {"--type", "Agent", "--file", first, "--file2", second}));
  EXPECT_THAT(ReadFile(first), StartsWith(kCertificateHeader));
  EXPECT_THAT(ReadFile(second), StartsWith(kKeyHeader));
}

TEST_F(ActionTest, CertificateAsksTheRegistryBeforeItLooksAtTheFileNames) {
  host.registryFile = directory.Write("empty.cfg", "");
  ExpectFailure(Perform("certificate", {"--type", "Agent", "--file", "/nowhere/f"}),
                {18, 5, "TZRegister", "Could not open TZRegister"});
}

const Words kDataSelection = {"--dsname", "n", "--dstypeid", "3"};

TEST_F(ActionTest, CreateDataSelectionSendsNameTypeAndRules) {
  network.http.Answer(NoRecords());
  ExpectSuccess(Perform("createds", With(kDataSelection, {"--dsrules", "r"})));
  ASSERT_EQ(network.http.requests.size(), 1U);
  EXPECT_EQ(Sent(0).url, "http://agent/ws_dataselection.php");
  EXPECT_THAT(Sent(0).form, ElementsAre(Pair("action", "createDS"), Pair("agentid", "7"),
                                        Pair("dataselection", "r"), Pair("dstypeid", "3"),
                                        Pair("keydir", directory.path()), Pair("login", "me"),
                                        Pair("name", "n"), Pair("passwd", "pw")));
}

TEST_F(ActionTest, CreateDataSelectionSendsEmptyRulesWhenNoneAreGiven) {
  network.http.Answer(NoRecords());
  const Outcome call = Perform("createds", kDataSelection);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.err, "Warning: No dsrules parameter given. Continuing without.\n");
  EXPECT_EQ(FormValue(Sent(0), "dataselection"), "");
}

TEST_F(ActionTest, CreateDataSelectionNeedsNameAndTypeAndAsksForThemFirst) {
  host.registryFile = directory.File("missing.cfg");
  for (const Words& arguments : {Words{}, Words{"--dsname", "n"}, Words{"--dstypeid", "3"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const Outcome call = Perform("createds", arguments);
    ExpectError(call, "--dsname and --dstypeid are reqruied\n");
  }
  EXPECT_THAT(network.http.requests, IsEmpty());
}

TEST_F(ActionTest, CreateDataSelectionUsesTheAccountOfTheNamedProduct) {
  network.http.Answer(NoRecords());
  Perform("createds", With(kDataSelection, {"--productname", "Other"}));
  EXPECT_EQ(Sent(0).url, "http://other/ws_dataselection.php");
}

TEST_F(ActionTest, CreateDataSelectionPrefersTheGivenFileToTheRegistry) {
  host.registryFile = directory.File("missing.cfg");
  network.http.Answer(NoRecords());
  const Outcome call =
      Perform("createds", With(kDataSelection, {"--dsrules", "r", "--productname", "Agent",
                                                "--configfile", directory.File("other.cfg")}));
  ExpectSuccess(call);
  EXPECT_EQ(Sent(0).url, "http://other/ws_dataselection.php");
}

TEST_F(ActionTest, CreateDataSelectionFailsForAProductThatIsNotInstalled) {
  ExpectFailure(Perform("createds", With(kDataSelection, {"--productname", "Absent"})),
                {18, 5, "TZRegister", "Could not open TZRegister"});
  EXPECT_THAT(network.http.requests, IsEmpty());
}

const Words kRoutingTables = {"--agentid", "7", "--storagepoolid", "2"};

TEST_F(ActionTest, RoutingTablesPrintsBothTables) {
  network.http.Answer(RoutingTablesAnswer("better\\n", "present\\n"));
  const Outcome call = Perform("routingtables", kRoutingTables);
  ExpectSuccess(call, "better\npresent\n");
  ASSERT_EQ(network.http.requests.size(), 1U);
  EXPECT_EQ(Sent(0).url, "http://agent/ws_agent.php");
  EXPECT_THAT(Sent(0).form, ElementsAre(Pair("action", "getRoutingTables"), Pair("id", "7"),
                                        Pair("keydir", directory.path()), Pair("login", "me"),
                                        Pair("passwd", "pw"), Pair("storagepoolId", "2")));
}

TEST_F(ActionTest, RoutingTablesWritesTheRecommendedTableToTheFirstFile) {
  network.http.Answer(RoutingTablesAnswer("better", "present"));
  const std::string first = directory.File("first");
  const std::string second = directory.File("second");
  ExpectSuccess(
      Perform("routingtables", With(kRoutingTables, {"--file", first, "--file2", second})));
  EXPECT_EQ(ReadFile(first), "better");
  EXPECT_EQ(ReadFile(second), "present");
}

TEST_F(ActionTest, RoutingTablesHaveNoDirectoryToWriteTo) {
  ExpectFailure(Perform("routingtables", With(kRoutingTables, {"--todisk"})),
                {16, 5, "Registrator", "dirargument is missing\n"});
  EXPECT_THAT(network.http.requests, IsEmpty());
}

TEST_F(ActionTest, RoutingTablesNameTheirDirectoryWhenOnlyOneFileIsGiven) {
  ExpectFailure(
      Perform("routingtables", With(kRoutingTables, {"--file", "f"})),
      {16, 5, "Registrator",
       "Bad combination of arguments given. Please specify one of the "
       "following sets of "
       "arguments:\n- no arguments. result will be printed to standard output\n- \"todisk\" "
       "argument. This requires the rtdir argument (possibly from the configuration file)\n- "
       "\"file\" and \"file2\" arguments.\n"});
}

TEST_F(ActionTest, RoutingTablesNeedAPoolAndAskForItFirst) {
  host.registryFile = directory.File("missing.cfg");
  const Outcome call = Perform("routingtables", {"--agentid", "7"});
  ExpectError(call, "--storagepoolid is missing\n");
  EXPECT_THAT(network.http.requests, IsEmpty());
}

TEST_F(ActionTest, RoutingTablesUseTheAccountOfTheNamedProduct) {
  network.http.Answer(RoutingTablesAnswer("", ""));
  Perform("routingtables", With(kRoutingTables, {"--productname", "Other"}));
  EXPECT_EQ(Sent(0).url, "http://other/ws_agent.php");
}

TEST_F(ActionTest, RoutingTablesPreferTheGivenFileToTheRegistry) {
  host.registryFile = directory.File("missing.cfg");
  network.http.Answer(RoutingTablesAnswer("", ""));
  ExpectSuccess(Perform("routingtables",
                        With(kRoutingTables, {"--configfile", directory.File("other.cfg")})));
  EXPECT_EQ(Sent(0).url, "http://other/ws_agent.php");
}

TEST_F(ActionTest, NoOtherNameIsPerformed) {
  for (const char* action : {"Discover", "createDS", "registry", ""}) {
    EXPECT_THROW(Perform(action, {}), std::logic_error) << action;
  }
}

/// The names that the refusal of an action lists for `type`.
Words AllowedActions(const Registrator& registrator, const std::string& type) {
  std::istringstream refusal;
  try {
    registrator.ValidateAction("no action", type);
  } catch (const RegisterException& refused) {
    refusal.str(refused.what());
  }
  const std::string mark = "Valid actions are:";
  refusal.ignore(static_cast<std::streamsize>(refusal.str().find(mark) + mark.size()));
  return {std::istream_iterator<std::string>(refusal), {}};
}

TEST_F(ActionTest, EveryActionThatSomeTypeAllowsIsPerformedAndNoOther) {
  WSCataProxy proxy(Options({}), network.network);
  const Registrator registrator(Options({}), &proxy);
  std::set<std::string> allowed;
  for (const char* type : {"", "Agent", "ContentRouter", "StoragePoolAuthority", "MetabaseEngine",
                           "MetabaseServer", "Controller", "qxwfe", "storagepool"}) {
    for (const std::string& action : AllowedActions(registrator, type)) allowed.insert(action);
  }
  const Words performed = ActionNames();
  EXPECT_EQ(std::set<std::string>(performed.begin(), performed.end()), allowed);
  EXPECT_EQ(performed.size(), allowed.size());
}

}  // namespace
}  // namespace corvel::storage::tzregister
