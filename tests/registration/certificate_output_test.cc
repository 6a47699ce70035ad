#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "registration/registrator.h"
#include "tests/registration/openssl_fault.h"
#include "tests/registration/pem_pair.h"
#include "tests/testing/file_size_limit.h"
#include "tests/testing/outcome.h"
#include "tests/testing/temp_directory.h"

namespace corvel::storage::tzregister {
namespace {

using namespace storage::testing;
using ::testing::EndsWith;
using ::testing::StartsWith;

const Thrown kFailure{705, 5, "Registrator", "Could not create certificates."};
constexpr char kKeyHeader[] = "-----BEGIN PRIVATE KEY-----\n";
constexpr char kKeyFooter[] = "-----END PRIVATE KEY-----\n";
constexpr char kCertificateHeader[] = "-----BEGIN CERTIFICATE-----\n";
constexpr char kCertificateFooter[] = "-----END CERTIFICATE-----\n";

Outcome Generate(const std::string& certFile, const std::string& keyFile,
                 const std::string& extra = "") {
  return OutcomeOf([&] { Registrator::GenerateSSLCertificate(certFile, keyFile, extra); });
}

/// One PEM block and nothing else.
void ExpectOneBlock(const std::string& text, const char* header, const char* footer) {
  EXPECT_THAT(text, StartsWith(header));
  EXPECT_THAT(text, EndsWith(footer));
  EXPECT_EQ(text.find("-----BEGIN", 1), std::string::npos);
}

/// `keyText` and `certificateText` must hold a key and its certificate, and no more.
void ExpectPair(const std::string& keyText, const std::string& certificateText) {
  ExpectOneBlock(keyText, kKeyHeader, kKeyFooter);
  ExpectOneBlock(certificateText, kCertificateHeader, kCertificateFooter);
  const support::EvpPkeyPtr key = KeyFromPem(keyText);
  const support::X509Ptr certificate = CertificateFromPem(certificateText);
  ASSERT_NE(key, nullptr);
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);
  EXPECT_EQ(X509_verify(certificate.get(), key.get()), 1);
}

class GenerateSSLCertificateTest : public ::testing::Test {
 protected:
  TempDirectory directory;
  std::string certFile = directory.File("Agent.cert");
  std::string keyFile = directory.File("Agent.key");
};

TEST_F(GenerateSSLCertificateTest, PrintsKeyAndThenCertificateUnlessBothFilesAreNamed) {
  for (int named = 0; named < 3; ++named) {
    const Outcome outcome = Generate(named == 1 ? certFile : "", named == 2 ? keyFile : "");
    EXPECT_EQ(outcome.failure, kNothingThrown);
    EXPECT_EQ(outcome.err, "");
    const std::size_t second = outcome.out.find(kCertificateHeader);
    ASSERT_NE(second, std::string::npos);
    ExpectPair(outcome.out.substr(0, second), outcome.out.substr(second));
  }
  EXPECT_FALSE(Exists(certFile));
  EXPECT_FALSE(Exists(keyFile));
}

TEST_F(GenerateSSLCertificateTest, WritesEachToItsFile) {
  ExpectSuccess(Generate(certFile, keyFile));
  ExpectPair(ReadFile(keyFile), ReadFile(certFile));
}

TEST_F(GenerateSSLCertificateTest, MakesANewKeyEveryTimeAndOverwritesTheFiles) {
  directory.Write("Agent.cert", std::string(5000, 'x'));
  directory.Write("Agent.key", std::string(5000, 'x'));
  ExpectSuccess(Generate(certFile, keyFile));
  const std::string first = ReadFile(keyFile);
  ExpectSuccess(Generate(certFile, keyFile));
  EXPECT_NE(ReadFile(keyFile), first);
  ExpectPair(ReadFile(keyFile), ReadFile(certFile));
}

TEST_F(GenerateSSLCertificateTest, DoesNotUseItsThirdArgument) {
  ExpectSuccess(Generate(certFile, keyFile, directory.File("extra")));
  EXPECT_FALSE(Exists(directory.File("extra")));
}

TEST_F(GenerateSSLCertificateTest, CreatesTheKeyForItsOwnerAlone) {
  for (const mode_t mask : {0000U, 0022U, 0277U}) {
    SCOPED_TRACE(mask);
    const TempDirectory fresh;
    const mode_t before = umask(mask);
    const Outcome outcome = Generate(fresh.File("cert"), fresh.File("key"));
    umask(before);
    ExpectSuccess(outcome);
    EXPECT_EQ(FileMode(fresh.File("key")), 0600U & ~mask);
    EXPECT_EQ(FileMode(fresh.File("cert")), 0666U & ~mask);
  }
}

TEST_F(GenerateSSLCertificateTest, KeepsTheModesOfExistingFiles) {
  directory.Write("Agent.cert", "old");
  directory.Write("Agent.key", "old");
  ASSERT_EQ(chmod(certFile.c_str(), 0600), 0);
  ASSERT_EQ(chmod(keyFile.c_str(), 0640), 0);
  ExpectSuccess(Generate(certFile, keyFile));
  EXPECT_EQ(FileMode(certFile), 0600U);
  EXPECT_EQ(FileMode(keyFile), 0640U);
}

TEST_F(GenerateSSLCertificateTest, LeavesTheKeyFileAloneWhenTheCertificateCannotBeOpened) {
  directory.Write("Agent.key", "old");
  for (const std::string& bad : {directory.path(), directory.File("missing/Agent.cert")}) {
    SCOPED_TRACE(bad);
    ExpectFailure(Generate(bad, keyFile), kFailure);
    EXPECT_EQ(ReadFile(keyFile), "old");
    ExpectFailure(Generate(bad, directory.File("new.key")), kFailure);
    EXPECT_FALSE(Exists(directory.File("new.key")));
  }
}

TEST_F(GenerateSSLCertificateTest, LeavesAnEmptyCertificateWhenTheKeyFileCannotBeOpened) {
  for (const std::string& bad : {directory.path(), directory.File("missing/Agent.key")}) {
    SCOPED_TRACE(bad);
    directory.Write("Agent.cert", "old");
    ExpectFailure(Generate(certFile, bad), kFailure);
    EXPECT_EQ(ReadFile(certFile), "");
  }
}

TEST_F(GenerateSSLCertificateTest, WritesTheCertificateEvenWhenTheDiskDoesNotTakeTheKey) {
  ExpectFailure(Generate(certFile, "/dev/full"), kFailure);
  ExpectOneBlock(ReadFile(certFile), kCertificateHeader, kCertificateFooter);
}

TEST_F(GenerateSSLCertificateTest, FailsWhenTheDiskDoesNotTakeTheCertificate) {
  ExpectFailure(Generate("/dev/full", keyFile), kFailure);
  ExpectOneBlock(ReadFile(keyFile), kKeyHeader, kKeyFooter);
  ExpectFailure(Generate("/dev/full", "/dev/full"), kFailure);
}

TEST_F(GenerateSSLCertificateTest, FailsWhenTheDiskTakesAPartOfEither) {
  constexpr rlim_t kRoom = 500;
  for (const bool certificate : {true, false}) {
    Outcome outcome;
    {
      const FileSizeLimit limit(kRoom);
      // The device takes everything.
      outcome = certificate ? Generate(certFile, "/dev/null") : Generate("/dev/null", keyFile);
    }
    ExpectFailure(outcome, kFailure);
    EXPECT_EQ(ReadFile(certificate ? certFile : keyFile).size(), kRoom);
  }
}

TEST_F(GenerateSSLCertificateTest, RefusesOneFileForBothAndLosesNothing) {
  directory.Write("Agent.cert", "old");
  ASSERT_EQ(symlink("Agent.cert", keyFile.c_str()), 0);
  for (const std::string& other : {certFile, directory.path() + "/./Agent.cert", keyFile}) {
    SCOPED_TRACE(other);
    ExpectFailure(Generate(certFile, other), kFailure);
    ExpectFailure(Generate(other, certFile), kFailure);
    EXPECT_EQ(ReadFile(certFile), "old");
  }
  const std::string fresh = directory.File("new");
  ExpectFailure(Generate(fresh, fresh), kFailure);
  EXPECT_EQ(ReadFile(fresh), "");
}

TEST_F(GenerateSSLCertificateTest, WritesBothToOneDevice) {
  ExpectSuccess(Generate("/dev/null", "/dev/null"));
}

TEST_F(GenerateSSLCertificateTest, TouchesNoFileWhenThePairCannotBeMade) {
  directory.Write("Agent.cert", "old");
  for (const char* step : {"EVP_PKEY_keygen", "EVP_DigestSign", "PEM_write_bio_X509"}) {
    SCOPED_TRACE(step);
    const OpenSslFault fault(step);
    ExpectFailure(Generate(certFile, keyFile), kFailure);
    EXPECT_EQ(ReadFile(certFile), "old");
    EXPECT_FALSE(Exists(keyFile));
  }
  for (const char* step : {"EVP_PKEY_keygen", "EVP_DigestSign"}) {
    const OpenSslFault fault(step);
    ExpectFailure(Generate("", ""), kFailure);
  }
}

}  // namespace
}  // namespace corvel::storage::tzregister
