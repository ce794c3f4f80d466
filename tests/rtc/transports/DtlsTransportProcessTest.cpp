// The DTLS credentials as the controlling process sees them: the worker
// binary starts with a generated certificate or with PEM files, announces its
// fingerprints in its start-up log, and refuses to start with a bad file.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "tests/driver/WorkerDriver.hpp"

namespace
{
	// Debug level with the info and dtls tags is needed for the worker to log its fingerprints at
	// start-up.
	const std::vector<std::string> DebugArgs { "--logLevel=debug", "--logTags=info",
																						 "--logTags=dtls" };
	constexpr char Sha256Line[] {
		"DRTC::DtlsTransport::GenerateFingerprints() | sha-256 fingerprint: "
	};

	// Index of the first log line starting with `prefix`, or the number of lines.
	size_t findLog(const WorkerDriver& worker, const std::string& prefix)
	{
		const auto& logs = worker.Logs();

		return static_cast<size_t>(
			std::find_if(
				logs.begin(), logs.end(),
				[&prefix](const std::string& line) { return line.rfind(prefix, 0) == 0u; }) -
			logs.begin());
	}

	std::string announcedSha256(const WorkerDriver& worker)
	{
		const size_t i = findLog(worker, Sha256Line);

		// The fingerprint is the rest of the matching line after the prefix, or empty when the
		// worker logged no such line.
		return i < worker.Logs().size() ? worker.Logs()[i].substr(std::strlen(Sha256Line)) : "";
	}

	// A clean close means the worker exits with status 0 and writes nothing to stderr.
	void closeCleanly(WorkerDriver& worker)
	{
		worker.Notify(FBS::Notification::Event::WORKER_CLOSE, "");

		EXPECT_EQ(worker.Wait(), 0);
		EXPECT_EQ(worker.Stderr(), "");
	}

	class DtlsTransportProcessTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Process id and test name give each test its own directory for PEM files.
			this->dir = std::filesystem::path(::testing::TempDir()) /
									("quorvel-dtls-process-" + std::to_string(::getpid()) + "-" +
									 ::testing::UnitTest::GetInstance()->current_test_info()->name());
			std::filesystem::create_directories(this->dir);
		}

		void TearDown() override { std::filesystem::remove_all(this->dir); }

		std::string Path(const std::string& name) const { return (this->dir / name).string(); }

	protected:
		std::filesystem::path dir;
	};
} // namespace

TEST_F(DtlsTransportProcessTest, StartsWithAGeneratedCertificate)
{
	WorkerDriver worker(DebugArgs);

	ASSERT_TRUE(worker.AwaitRunning());

	// After libsrtp and usrsctp, the certificate; before the worker runs.
	const size_t libsrtp = findLog(worker, "DDepLibSRTP::ClassInit() | libsrtp version");
	const size_t usrsctp = findLog(worker, "DDepUsrSCTP::ClassInit() | usrsctp");
	const size_t sha256 = findLog(worker, Sha256Line);

	EXPECT_LT(libsrtp, usrsctp);
	EXPECT_LT(usrsctp, sha256);
	ASSERT_LT(sha256, worker.Logs().size());
	// 95 characters is 32 colon-separated hex pairs, the length of a SHA-256 fingerprint.
	EXPECT_EQ(announcedSha256(worker).size(), 95u);

	closeCleanly(worker);
}

TEST_F(DtlsTransportProcessTest, TwoWorkersHaveDifferentCertificates)
{
	WorkerDriver first(DebugArgs);
	WorkerDriver second(DebugArgs);

	ASSERT_TRUE(first.AwaitRunning());
	ASSERT_TRUE(second.AwaitRunning());
	ASSERT_FALSE(announcedSha256(first).empty());
	// Each worker process generates its own certificate, so the announced fingerprints differ.
	EXPECT_NE(announcedSha256(first), announcedSha256(second));

	closeCleanly(first);
	closeCleanly(second);
}

TEST_F(DtlsTransportProcessTest, StartsWithPemFiles)
{
	// A certificate and key made here, not by the worker.
	const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
	const std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);

	ASSERT_TRUE(key && certificate);

	// A self-issued certificate with CN "test", valid for an hour from now and signed with its own
	// RSA key. It is written below as PEM files that the worker loads.
	X509_NAME* name = X509_get_subject_name(certificate.get());

	X509_NAME_add_entry_by_txt(
		name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
	X509_set_issuer_name(certificate.get(), name);
	X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
	X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
	X509_set_pubkey(certificate.get(), key.get());
	ASSERT_NE(X509_sign(certificate.get(), key.get(), EVP_sha256()), 0);

	const std::string certificateFile = this->Path("cert.pem");
	const std::string keyFile = this->Path("key.pem");
	std::FILE* file = std::fopen(certificateFile.c_str(), "w");

	PEM_write_X509(file, certificate.get());
	std::fclose(file);
	file = std::fopen(keyFile.c_str(), "w");
	PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
	std::fclose(file);

	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int size { 0u };
	std::string expected;

	// The expected announcement is built in the same colon-separated uppercase hex format the
	// worker logs.
	X509_digest(certificate.get(), EVP_sha256(), digest, &size);

	for (unsigned int i { 0u }; i < size; ++i)
	{
		char pair[4];

		std::snprintf(pair, sizeof(pair), i == 0u ? "%02X" : ":%02X", digest[i]);
		expected += pair;
	}

	std::vector<std::string> args = DebugArgs;

	args.push_back("--dtlsCertificateFile=" + certificateFile);
	args.push_back("--dtlsPrivateKeyFile=" + keyFile);

	WorkerDriver worker(args);

	ASSERT_TRUE(worker.AwaitRunning());
	EXPECT_EQ(announcedSha256(worker), expected);

	closeCleanly(worker);
}

TEST_F(DtlsTransportProcessTest, BadPemFileStopsTheStart)
{
	const std::string garbage = this->Path("garbage.pem");
	std::FILE* file = std::fopen(garbage.c_str(), "w");

	// PEM armour around a body that is not base64, used as both the certificate and the key file.
	std::fputs("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n", file);
	std::fclose(file);

	WorkerDriver worker({ "--dtlsCertificateFile=" + garbage, "--dtlsPrivateKeyFile=" + garbage });

	// The worker closes its channel without ever sending a notification, so it never reported
	// running.
	EXPECT_TRUE(worker.AwaitEndOfChannel());
	EXPECT_TRUE(worker.Received().empty()) << "no worker-running notification";
	EXPECT_LT(
		findLog(
			worker, "ERTC::DtlsTransport::ReadCertificateAndPrivateKeyFromFiles() | throwing "
							"QuorvelError: error reading DTLS certificate and private key PEM files"),
		worker.Logs().size());

	const int status = worker.Wait();

	EXPECT_NE(status, 0);
	EXPECT_NE(status, 41);
	EXPECT_NE(status, 42);
	// Exited, not killed: nothing aborted or crashed on the way out.
	EXPECT_LT(status, 128);
	// `main` reports the `ClassInit` error on stderr as one exact line.
	EXPECT_EQ(
		worker.Stderr(),
		"quorvel-worker::main() | error reading DTLS certificate and private key PEM files\n");
}
