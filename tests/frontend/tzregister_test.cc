#include "frontend/tzregister.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/any.hpp>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/testing/authority_answers.h"
#include "tests/testing/command_line.h"
#include "tests/testing/fake_registry_host.h"
#include "tests/testing/outcome.h"
#include "tests/testing/temp_directory.h"

namespace corvel::storage::tzregister {
namespace {

using namespace storage::testing;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr char kHelp[] =
    R"(Usage:
  -V [ --version ]      Returns the version of this application
  -h [ --help ]         describe arguments
  --action arg          Action [registry,discover,register,configfile,routingta
                        bles,certificate,createDS]
  --login arg           User account login
  --passwd arg          User account password
  --passwdfile arg      Path to user account password ensure it is only root 
                        readable
  --url arg             URL where the StoragePool Authority webservices can be 
                        found.
  --type arg            Type [Agent, ContentRouter, Controller, 
                        StoragePoolAuthority]
  --todisk              Store the output on disk using the location defined by 
                        qxregistry.
  --server              Register as a server agent by specifying this flag.
  --mkdir               whether or not create a directory.
  --agentType arg       Type of agent to register, one of 0=Quorvex Agent 
                        (default),1=KMT Agent, 2=WRX Agent, 3=JQ Agent
  --keydir arg          Directory where SSL keys reside.
  --agentid arg         Id of agent for which to retrieve a config file.
  --hostname arg        The hostname of the computer on which the agent is 
                        installed.
  --file arg            Full path to output file, or path to config file for 
                        action=registry
  --file2 arg           Full path to output file for current route table
  --configfile arg      Full path to config file for action=certificate
  --dsname arg          Name of the DataSelection to be created with action 
                        createDS.
  --dsrules arg
  --storage arg         Register as a server agent by specifying this flag.
  --productname arg     Use STRING as productname instead the default 'Agent'.
  --dstypeid arg        DataSelection type to be created with action createDS.
  --storagepoolid arg   Id of the storagepool of which to fetch the routing 
                        tables.

)";

/// A command line as a process gets it.
class CommandLine {
 public:
  explicit CommandLine(const Words& arguments) : words_(arguments) {
    words_.insert(words_.begin(), "tzregister");
    for (std::string& word : words_) pointers_.push_back(word.data());
  }

  int argc() const { return static_cast<int>(pointers_.size()); }
  char** argv() { return pointers_.data(); }
  const Words& words() const { return words_; }

 private:
  Words words_;
  std::vector<char*> pointers_;
};

class RealMainTest : public ::testing::Test {
 protected:
  RealMainTest() {
    const std::string configFile =
        directory.Write("agent.cfg", CredentialFile("http://agent", directory.path()));
    host.registryFile = directory.Write(
        "qxregistry.cfg", "[Agent]\nconfigfilepath=" + configFile + "\npath=/opt/agent\n");
  }

  Outcome Run(const Words& arguments) {
    CommandLine line(arguments);
    return OutcomeOf([&] { return RealMain(line.argc(), line.argv(), {network.network, &host}); });
  }

  /// Runs with an account on the command line.
  Outcome RunWithAccount(const Words& arguments) { return Run(AccountWith(arguments)); }

  TempDirectory directory;
  FakeRegistryHost host;
  FakeNetwork network;
};

/// The report of a failed action.
std::string Report(const std::string& action, const std::string& description) {
  return "Failed to perform action " + action + ". Error: " + description + description + "\n\n";
}

std::string Success(const std::string& action) {
  return "Action " + action + " completed successfully.\n";
}

/// The option library's own words about a command line that it refuses.
std::string ParseError(const Words& arguments) {
  try {
    Options(arguments);
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "(none)";
}

// What the initialisation changes cannot be taken back: it is tried in a child.
using RealMainDeathTest = RealMainTest;

TEST_F(RealMainDeathTest, InitialisesTheSupportLibraryBeforeAnythingElse) {
  const auto check = [this] {
    const rlimit some = {1, 1};
    if (setrlimit(RLIMIT_CORE, &some) != 0) _exit(1);
    std::signal(SIGPIPE, SIG_DFL);
    CommandLine line({"--bogus"});
    RealMain(line.argc(), line.argv(), {network.network, &host});
    if (std::signal(SIGPIPE, SIG_IGN) != SIG_IGN) _exit(2);
    rlimit core = some;
    _exit(getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 ? 0 : 3);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

TEST_F(RealMainTest, PrintsTheWholeHelpText) {
  ExpectSuccess(Run({"--help"}), "", kHelp);
  ExpectSuccess(Run({"-h"}), "", kHelp);
}

TEST_F(RealMainTest, LooksAtNothingElseWhenHelpIsAskedFor) {
  for (const Words& arguments :
       {Words{"--help", "--version"}, Words{"--action", "nonsense", "--type", "Foo", "--help"},
        Words{"--action", "discover", "-h", "--url", "http://spa"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    ExpectSuccess(Run(arguments), "", kHelp);
  }
  EXPECT_THAT(network.http.requests, IsEmpty());
}

TEST_F(RealMainTest, HelpsOnTheHostItself) {
  CommandLine line({"--help"});
  ExpectSuccess(OutcomeOf([&] { return RealMain(line.argc(), line.argv()); }), "", kHelp);
}

TEST_F(RealMainTest, ReportsWhatTheOptionLibraryRefusesBeforeItLooksAtAnyOption) {
  const Words kCommandLines[] = {
      {"--agentid", "abc"},
      {"--help", "--agentid", "abc"},
      {"--action", "discover", "--storagepoolid", "1.5"},
      {"--bogus", "--help"},
      {"--url"},
      {"--action", "discover", "--action", "register"},
      {"--todisk=1"},
      {"--agent", "1"},
  };
  for (const Words& arguments : kCommandLines) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    ExpectError(Run(arguments), "Exception is caught " + ParseError(arguments) + "\n");
  }
}

TEST_F(RealMainTest, NeedsAnAction) {
  const std::string refusal = "at least and only one --action is expected \n";
  ExpectError(Run({}), refusal);
  ExpectError(Run({"--version"}), refusal);
  ExpectError(Run({"-V"}), refusal);
  ExpectError(Run({"--type", "Foo"}), refusal);
}

TEST_F(RealMainTest, NeedsATypeForEveryActionButDiscover) {
  for (const char* action : {"register", "configfile", "routingtables", "certificate", "createds",
                             "createDS", "registry", "Discover", "discover ", ""}) {
    SCOPED_TRACE(action);
    ExpectError(Run({"--action", action}), "--type is missing\n");
  }
}

TEST_F(RealMainTest, ChecksTheTypeBeforeTheAction) {
  const std::string refusal =
      "Type \"agent\" is not a valid type. Must be one of \"Agent ContentRouter "
      "StoragePoolAuthority MetabaseEngine MetabaseServer Controller qxwfe storagepool \".\n";
  ExpectError(Run({"--action", "nonsense", "--type", "agent"}), Report("nonsense", refusal));
  ExpectError(Run({"--action", "discover", "--type", ""}),
              Report("discover",
                     "Type \"\" is not a valid type. Must be one of \"Agent ContentRouter "
                     "StoragePoolAuthority MetabaseEngine MetabaseServer Controller qxwfe "
                     "storagepool \".\n"));
}

struct Pairing {
  const char* type;
  Words actions;  ///< in the order in which the refusal lists them
};

const Pairing kPairings[] = {
    {"Agent", {"register", "configfile", "routingtables", "certificate", "createds"}},
    {"ContentRouter", {"configfile"}},
    {"StoragePoolAuthority", {"configfile"}},
    {"MetabaseEngine", {}},
    {"MetabaseServer", {}},
    {"Controller", {}},
    {"qxwfe", {}},
    {"storagepool", {"discover"}},
};

std::string PairingRefusal(const Pairing& pairing, const std::string& action) {
  std::string refusal = "Action " + action + " is not a valid action for type " + pairing.type +
                        ".\nValid actions are: ";
  for (const std::string& allowed : pairing.actions) refusal += allowed + " ";
  return refusal + "\n";
}

/// What an allowed action says when it gets no other option than its type.
std::string WithoutOptions(const std::string& action) {
  if (action == "certificate") return Success(action);
  if (action == "routingtables") return "--storagepoolid is missing\n";
  if (action == "createds") return "--dsname and --dstypeid are reqruied\n";
  if (action == "register") return Report(action, boost::bad_any_cast().what());
  if (action == "configfile") return Report(action, "url must exist in parameter");
  return Report(action, "Required parameter url or login or passwd not present, or missing ws");
}

TEST_F(RealMainTest, ChecksTheActionAgainstTheType) {
  for (const Pairing& pairing : kPairings) {
    for (const std::string action : {"discover", "register", "configfile", "routingtables",
                                     "certificate", "createds", "createDS", "registry", ""}) {
      SCOPED_TRACE(std::string(pairing.type) + " " + action);
      const bool allowed = std::count(pairing.actions.begin(), pairing.actions.end(), action) > 0;
      const Outcome run = Run({"--action", action, "--type", pairing.type});
      EXPECT_EQ(run.result, allowed && action == "certificate" ? 0 : -1);
      EXPECT_EQ(run.err,
                allowed ? WithoutOptions(action) : Report(action, PairingRefusal(pairing, action)));
    }
  }
  EXPECT_THAT(network.http.requests, IsEmpty());
}

TEST_F(RealMainTest, ChecksTheActionBeforeWhatItNeeds) {
  const Outcome run = Run({"--action", "routingtables", "--type", "ContentRouter"});
  ExpectError(run, Report("routingtables", PairingRefusal(kPairings[1], "routingtables")));
}

TEST_F(RealMainTest, EndsWithoutAReportWhenAnActionLacksItsOptions) {
  ExpectError(Run({"--action", "routingtables", "--type", "Agent"}),
              "--storagepoolid is missing\n");
  for (const char* option : {"--dsname", "--dstypeid"}) {
    ExpectError(Run({"--action", "createds", "--type", "Agent", option, "1"}),
                "--dsname and --dstypeid are reqruied\n");
  }
}

TEST_F(RealMainTest, DiscoversWithAndWithoutAType) {
  network.http.Answer(NoRecords());
  network.http.Answer(NoRecords());
  ExpectSuccess(RunWithAccount({"--action", "discover"}), "", Success("discover"));
  ExpectSuccess(RunWithAccount({"--action", "discover", "--type", "storagepool"}), "",
                Success("discover"));
  EXPECT_EQ(network.http.requests.at(1).url, "http://spa/ws_storagepool.php");
}

TEST_F(RealMainTest, RegistersAndProvisionsAnAgent) {
  network.http.Answer(AgentAnswer("42", "sys", "syspw"));
  network.http.Answer(TemplateAnswer("[paths]\\nlog=logs\\n"));
  ExpectSuccess(RunWithAccount({"--action", "register", "--type", "Agent", "--agentType", "2",
                                "--hostname", "h", "--todisk"}),
                "##Configfile written to " + directory.File("agent.cfg") + "\n",
                Success("register"));
  EXPECT_EQ(ReadFile(directory.File("agent.cfg")),
            "[paths]\nlog=/opt/agent/logs\n[systemaccount]\nlogin=TWLX_AGENT\npasswd=**********\n");
  EXPECT_EQ(FormValue(network.http.requests.at(1), "agentid"), "42");
}

TEST_F(RealMainTest, FetchesAConfigurationFile) {
  network.http.Answer(TemplateAnswer("[paths]\\nlog=logs\\n"));
  ExpectSuccess(RunWithAccount({"--action", "configfile", "--type", "StoragePoolAuthority"}),
                "[paths]\nlog=/opt/agent/logs\n\n##Configfile written to \n",
                Success("configfile"));
  EXPECT_EQ(FormValue(network.http.requests.at(0), "configfiletemplateid"), "6");
}

TEST_F(RealMainTest, MakesACertificate) {
  const Outcome run = Run({"--action", "certificate", "--type", "Agent"});
  EXPECT_EQ(run.result, 0);
  EXPECT_THAT(run.out, StartsWith("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_EQ(run.err, Success("certificate"));
}

TEST_F(RealMainTest, CreatesADataSelection) {
  network.http.Answer(NoRecords());
  ExpectSuccess(Run({"--action", "createds", "--type", "Agent", "--dsname", "n", "--dstypeid", "3",
                     "--dsrules", "r"}),
                "", Success("createds"));
  const SentRequest& sent = network.http.requests.at(0);
  EXPECT_EQ(sent.url, "http://agent/ws_dataselection.php");
  EXPECT_EQ(FormValue(sent, "login"), "stored");
  EXPECT_EQ(FormValue(sent, "passwd"), "storedpw");
}

TEST_F(RealMainTest, FetchesRoutingTables) {
  network.http.Answer(RoutingTablesAnswer("better\\n", "present\\n"));
  ExpectSuccess(Run({"--action", "routingtables", "--type", "Agent", "--agentid", "7",
                     "--storagepoolid", "2"}),
                "better\npresent\n", Success("routingtables"));
  EXPECT_EQ(FormValue(network.http.requests.at(0), "storagepoolId"), "2");
}

TEST_F(RealMainTest, GoesOverTheChannel) {
  network.channel.text = NoRecords();
  ExpectSuccess(
      Run({"--action", "discover", "--url", "vrmo://spa", "--login", "me", "--passwd", "pw"}), "",
      Success("discover"));
  EXPECT_EQ(network.channel.calls.at(0), "init vrmo://spa me pw  0");
  EXPECT_THAT(network.http.requests, IsEmpty());
}

TEST_F(RealMainTest, PrintsADescriptionTwice) {
  ExpectError(Run({"--action", "discover"}),
              "Failed to perform action discover. Error: Required parameter url or login or passwd "
              "not present, or missing wsRequired parameter url or login or passwd not present, or "
              "missing ws\n\n");
}

TEST_F(RealMainTest, KeepsTheLineEndsOfADescription) {
  ExpectError(Run({"--action", "certificate", "--type", "Agent", "--file", "/nowhere/f", "--todisk",
                   "--configfile", "/nowhere/c"}),
              "Failed to open input file:/nowhere/c\n"
              "Failed to perform action certificate. Error: Failed to load from file /nowhere/c\n"
              "Failed to load from file /nowhere/c\n\n\n");
}

TEST_F(RealMainTest, ReportsARefusalOfTheAuthorityBehindItsDiagnostics) {
  network.http.Answer("***ERROR***\n5\ndescription: bad login\n***DONE***\n");
  ExpectError(RunWithAccount({"--action", "discover"}),
              "The webservice returned an error :bad login\n\n"
              "Server's HTTP response code was 0\n" +
                  Report("discover", "WebService call failed"));
}

TEST_F(RealMainTest, ReportsAnOptionThatAnOperationMisses) {
  const Outcome run =
      RunWithAccount({"--action", "register", "--type", "Agent", "--agentType", "0"});
  ExpectError(run, Report("register", boost::bad_any_cast().what()));
}

TEST_F(RealMainTest, ReportsAStandardExceptionLikeItsOwn) {
  network.http.onStart = [] { throw std::runtime_error("no wire"); };
  ExpectError(RunWithAccount({"--action", "discover"}), Report("discover", "no wire"));
}

TEST_F(RealMainTest, ReportsAnUnknownExceptionAsSuch) {
  network.http.onStart = [] { throw 42; };
  ExpectError(RunWithAccount({"--action", "discover"}),
              "Failed to perform action discover. Error unknown.\n");
}

TEST_F(RealMainTest, MasksThePasswordInItsArgumentsAndNothingElse) {
  CommandLine line({"--action", "discover", "--passwd", "pw", "--login", "me"});
  OutcomeOf([&] { return RealMain(line.argc(), line.argv(), {network.network, &host}); });
  EXPECT_EQ(line.words(),
            (Words{"tzregister", "--action", "discover", "--passwd", "**", "--login", "me"}));
}

TEST_F(RealMainTest, SendsThePasswordHoweverItIsGiven) {
  for (const Words& password :
       {Words{"--passwd", "pw"}, Words{"--passwd=pw"}, Words{"--passwd", "0"},
        Words{"--passwd", "-pw"}, Words{"--passwd", "--url"}, Words{"--passwd=-V"},
        Words{"--passwd", ""}, Words{"--passwd", " 7 "}}) {
    SCOPED_TRACE(::testing::PrintToString(password));
    network.http.Answer(NoRecords());
    const Words arguments = {"--action", "discover", "--url", "http://spa", "--login", "me"};
    ExpectSuccess(Run(With(arguments, password)), "", Success("discover"));
    const std::string expected =
        password.size() == 2 ? password[1] : password[0].substr(std::strlen("--passwd="));
    EXPECT_EQ(FormValue(network.http.requests.back(), "passwd"), expected);
  }
}

}  // namespace
}  // namespace corvel::storage::tzregister
