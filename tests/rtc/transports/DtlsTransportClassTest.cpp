/*
 * Checks the DTLS credentials that `RTC::DtlsTransport::ClassInit` sets up: the generated
 * self-signed certificate, its fingerprints and name tables, loading a certificate and key from
 * PEM files, and the errors raised for bad files. The fixture initialises `Utils::Crypto` and then
 * `DtlsTransport` for each test, tears them down in reverse order, and gives each test its own
 * temporary directory for PEM files. `initOnThread` repeats that start-up on a fresh thread with
 * its own settings. It records the error, the log lines, the SHA-256 fingerprint and whether the
 * statics were left empty. Tests compare that fingerprint with the fixture thread's own.
 */
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "rtc/transports/DtlsTransport.hpp"
#include "tests/TestLogSink.hpp"
#include "worker/utils/Crypto.hpp"

namespace
{
	using Algorithm = RTC::DtlsTransport::FingerprintAlgorithm;

	// What ClassInit left on a thread of its own: the error it threw (empty when
	// none), its log lines and the SHA-256 fingerprint.
	struct InitResult
	{
		std::string error;
		std::vector<std::string> lines;
		std::string sha256;
		// True when certificate, private key, SSL context and fingerprints are all unset
		// afterwards, whether `ClassDestroy` ran or `ClassInit` threw.
		bool cleared { false };
	};

	// The lambda captures `result` by reference. `join()` returns only after the thread has
	// written it, so `result` is still in scope. Empty file names are passed straight into the
	// settings.
	InitResult initOnThread(const std::string& certificateFile = "", const std::string& keyFile = "")
	{
		InitResult result;

		std::thread(
			[&]
			{
				SettingsGuard settings;
				TestLogSink sink;

				// At ERROR level the sink holds the failure lines that `BadFilesStopTheStart`
				// looks for, and none of the debug output.
				Settings::configuration.logLevel = LogLevel::ERROR;
				Settings::configuration.dtlsCertificateFile = certificateFile;
				Settings::configuration.dtlsPrivateKeyFile = keyFile;
				// `Crypto` is initialised on this thread before `DtlsTransport::ClassInit`, in the
				// same order as the fixture's `SetUp`.
				Utils::Crypto::ClassInit();

				try
				{
					// Throws `QuorvelError` for unreadable or mismatched files. The message is
					// kept in `error` instead of ending the thread.
					RTC::DtlsTransport::ClassInit();

					for (const auto& fingerprint : RTC::DtlsTransport::localFingerprints)
					{
						if (fingerprint.algorithm == Algorithm::SHA_256)
						{
							result.sha256 = fingerprint.value;
						}
					}

					// Reached only when `ClassInit` succeeded, yet `cleared` is checked on both
					// paths. A failed start must therefore leave the statics unset by itself.
					RTC::DtlsTransport::ClassDestroy();
				}
				catch (const QuorvelError& error)
				{
					result.error = error.what();
				}

				result.cleared = !RTC::DtlsTransport::certificate && !RTC::DtlsTransport::privateKey &&
												 !RTC::DtlsTransport::sslCtx &&
												 RTC::DtlsTransport::localFingerprints.empty();
				// Copied before `sink` goes out of scope at the end of the lambda.
				result.lines = sink.lines;

				Utils::Crypto::ClassDestroy();
			})
			.join();

		return result;
	}

	// Copies the text of the first entry with this NID into a zeroed 256-byte buffer. When there
	// is no such entry the buffer stays untouched, so the result is empty. Longer text is cut to
	// 255 characters.
	std::string nameEntry(X509_NAME* name, int nid)
	{
		char text[256] {};

		X509_NAME_get_text_by_NID(name, nid, text, sizeof(text));

		return text;
	}

	// The digest of the certificate's DER encoding, computed apart from X509_digest.
	std::string digestOfDer(X509* certificate, const EVP_MD* md)
	{
		unsigned char* der { nullptr };
		// With `der` null, `i2d_X509` allocates the encoding itself, and `OPENSSL_free` below
		// releases it.
		const int derLen = i2d_X509(certificate, &der);
		unsigned char digest[EVP_MAX_MD_SIZE];
		unsigned int size { 0u };

		EVP_Digest(der, static_cast<size_t>(derLen), digest, &size, md, nullptr);
		OPENSSL_free(der);

		std::string text;

		// Formats uppercase hex pairs joined by colons, e.g. bytes 0x0A, 0xFF give "0A:FF". An
		// n-byte digest therefore gives 3n−1 characters, 95 for SHA-256. `pair` holds ":XX" plus
		// its terminator.
		for (unsigned int i { 0u }; i < size; ++i)
		{
			char pair[4];

			std::snprintf(pair, sizeof(pair), i == 0u ? "%02X" : ":%02X", digest[i]);
			text += pair;
		}

		return text;
	}

	class DtlsTransportClassTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			Utils::Crypto::ClassInit();
			RTC::DtlsTransport::ClassInit();

			// The process id and test name keep concurrent runs and different tests out of each
			// other's files.
			this->dir = std::filesystem::path(::testing::TempDir()) /
									("quorvel-dtls-" + std::to_string(::getpid()) + "-" +
									 ::testing::UnitTest::GetInstance()->current_test_info()->name());
			std::filesystem::create_directories(this->dir);
		}

		// The reverse of `SetUp`: files first, then `DtlsTransport` before the `Crypto` it was
		// started on.
		void TearDown() override
		{
			std::filesystem::remove_all(this->dir);
			RTC::DtlsTransport::ClassDestroy();
			Utils::Crypto::ClassDestroy();
		}

		// Opens the named file in the test directory for writing, lets `write` fill it, closes it
		// and returns its path.
		std::string Write(const std::string& name, const std::function<void(std::FILE*)>& write)
		{
			const std::string path = (this->dir / name).string();
			std::FILE* file = std::fopen(path.c_str(), "w");

			write(file);
			std::fclose(file);

			return path;
		}

		// Writes this thread's generated certificate, so files written here match `Sha256()` when
		// loaded elsewhere.
		std::string WriteCertificate()
		{
			return this->Write(
				"cert.pem", [](std::FILE* file) { PEM_write_X509(file, RTC::DtlsTransport::certificate); });
		}

		// With a cipher, the key is encrypted under the fixed pass phrase. Its length excludes the
		// terminating NUL. Without a cipher the key is written in the clear under a different file
		// name.
		std::string WriteKey(EVP_PKEY* key, const EVP_CIPHER* cipher = nullptr)
		{
			return this->Write(
				cipher ? "encrypted-key.pem" : "key.pem",
				[&](std::FILE* file)
				{
					static const char passPhrase[] { "secret" };

					PEM_write_PrivateKey(
						file, key, cipher,
						cipher ? reinterpret_cast<const unsigned char*>(passPhrase) : nullptr,
						cipher ? static_cast<int>(sizeof(passPhrase) - 1u) : 0, nullptr, nullptr);
				});
		}

		// Reads the calling thread's fingerprints, returning empty when there is no SHA-256 entry.
		static std::string Sha256()
		{
			for (const auto& fingerprint : RTC::DtlsTransport::localFingerprints)
			{
				if (fingerprint.algorithm == Algorithm::SHA_256)
				{
					return fingerprint.value;
				}
			}

			return {};
		}

	protected:
		std::filesystem::path dir;
	};
} // namespace

TEST_F(DtlsTransportClassTest, GeneratesASelfSignedCertificate)
{
	X509* certificate = RTC::DtlsTransport::certificate;

	ASSERT_NE(certificate, nullptr);
	ASSERT_NE(RTC::DtlsTransport::sslCtx, nullptr);

	X509_NAME* subject = X509_get_subject_name(certificate);
	const std::string organisation = nameEntry(subject, NID_organizationName);

	// The organisation is "quorvel" followed by six digits with no leading zero, i.e.
	// 100000–999999. The common name repeats it.
	EXPECT_TRUE(std::regex_match(organisation, std::regex("quorvel[1-9][0-9]{5}"))) << organisation;
	EXPECT_EQ(nameEntry(subject, NID_commonName), organisation);
	// Issuer equal to subject, together with the `X509_verify` below, makes the certificate
	// self-signed.
	EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(certificate)), 0);
	// Version value 2 is X.509 v3, since the field counts from zero.
	EXPECT_EQ(X509_get_version(certificate), 2);

	// Signed by its own key.
	EXPECT_EQ(X509_verify(certificate, RTC::DtlsTransport::privateKey), 1);
	EXPECT_EQ(EVP_PKEY_get_base_id(RTC::DtlsTransport::privateKey), EVP_PKEY_EC);

	long serial = ASN1_INTEGER_get(X509_get0_serialNumber(certificate));

	EXPECT_GE(serial, 1000000);
	EXPECT_LE(serial, 9999999);

	// Ten years of 365 days on either side of its creation, a moment ago.
	constexpr long TenYears { 3650L * 86400L };
	// A null `ASN1_TIME` stands for the current time. The difference from `from` to `to` is folded
	// into seconds.
	const auto secondsFromNow = [](const ASN1_TIME* from, const ASN1_TIME* to)
	{
		int days { 0 };
		int seconds { 0 };

		EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, from, to), 1);

		return days * 86400L + seconds;
	};

	// `notBefore` lies between ten years and ten years plus a minute in the past. `notAfter` lies
	// within a minute short of ten years ahead.
	EXPECT_GE(secondsFromNow(X509_get0_notBefore(certificate), nullptr), TenYears);
	EXPECT_LE(secondsFromNow(X509_get0_notBefore(certificate), nullptr), TenYears + 60L);
	EXPECT_LE(secondsFromNow(nullptr, X509_get0_notAfter(certificate)), TenYears);
	EXPECT_GE(secondsFromNow(nullptr, X509_get0_notAfter(certificate)), TenYears - 60L);
}

TEST_F(DtlsTransportClassTest, FingerprintsOfEveryAlgorithm)
{
	const struct
	{
		Algorithm algorithm;
		const char* name;
		const EVP_MD* md;
		// Each length is 3n−1 for an n-byte digest: 20→59, 28→83, 32→95, 48→143, 64→191.
		size_t length;
	} expected[] = {
		{ Algorithm::SHA_1, "sha-1", EVP_sha1(), 59u },
		{ Algorithm::SHA_224, "sha-224", EVP_sha224(), 83u },
		{ Algorithm::SHA_256, "sha-256", EVP_sha256(), 95u },
		{ Algorithm::SHA_384, "sha-384", EVP_sha384(), 143u },
		{ Algorithm::SHA_512, "sha-512", EVP_sha512(), 191u },
	};

	const auto& fingerprints = RTC::DtlsTransport::localFingerprints;

	// Fingerprints are compared by index, so `localFingerprints` must list the algorithms in
	// exactly this order.
	ASSERT_EQ(fingerprints.size(), std::size(expected));

	for (size_t i { 0u }; i < fingerprints.size(); ++i)
	{
		SCOPED_TRACE(expected[i].name);

		EXPECT_EQ(fingerprints[i].algorithm, expected[i].algorithm);
		EXPECT_EQ(fingerprints[i].value.size(), expected[i].length);
		// Compared with a digest computed here over the DER encoding, independent of how the
		// transport computed its own.
		EXPECT_EQ(fingerprints[i].value, digestOfDer(RTC::DtlsTransport::certificate, expected[i].md));
		EXPECT_EQ(
			RTC::DtlsTransport::String2FingerprintAlgorithm.at(expected[i].name), expected[i].algorithm);
		EXPECT_EQ(
			RTC::DtlsTransport::FingerprintAlgorithm2String.at(expected[i].algorithm), expected[i].name);
	}
}

// Both helper threads generate a certificate. Each differs from the other and from the fixture
// thread's. `cleared` confirms `ClassDestroy` emptied the helper thread's statics.
TEST_F(DtlsTransportClassTest, EachWorkerThreadHasItsOwnCertificate)
{
	const InitResult first = initOnThread();
	const InitResult second = initOnThread();

	ASSERT_EQ(first.error, "");
	ASSERT_EQ(second.error, "");
	EXPECT_EQ(first.sha256.size(), 95u);
	EXPECT_NE(first.sha256, second.sha256);
	EXPECT_NE(first.sha256, Sha256());
	EXPECT_TRUE(first.cleared);
}

TEST_F(DtlsTransportClassTest, ReadsTheCertificateAndKeyFromPemFiles)
{
	const std::string certificateFile = this->WriteCertificate();
	const std::string keyFile = this->WriteKey(RTC::DtlsTransport::privateKey);

	// Loading the fixture's own certificate and key yields the fixture's fingerprint, so the files
	// were used rather than a new certificate.
	const InitResult fromFiles = initOnThread(certificateFile, keyFile);

	EXPECT_EQ(fromFiles.error, "");
	EXPECT_EQ(fromFiles.sha256, Sha256());

	// Only one of the two files set: a certificate of its own.
	for (const auto& [certificate, key] :
			 { std::pair { certificateFile, std::string() }, std::pair { std::string(), keyFile } })
	{
		// With either file name empty, no error is raised and a fresh certificate is generated, so
		// the fingerprint differs.
		const InitResult generated = initOnThread(certificate, key);

		EXPECT_EQ(generated.error, "");
		EXPECT_NE(generated.sha256, Sha256());
	}
}

TEST_F(DtlsTransportClassTest, BadFilesStopTheStart)
{
	const std::string certificateFile = this->WriteCertificate();
	const std::string keyFile = this->WriteKey(RTC::DtlsTransport::privateKey);
	const std::string encryptedKeyFile =
		this->WriteKey(RTC::DtlsTransport::privateKey, EVP_aes_256_cbc());
	const std::string garbageFile =
		this->Write("garbage.pem", [](std::FILE* file) { std::fputs("not a PEM file\n", file); });
	// A new EC key that did not sign the certificate. Both files read, but pairing them in the SSL
	// context fails.
	const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> otherKey(
		EVP_EC_gen("prime256v1"), EVP_PKEY_free);
	const std::string otherKeyFile = this->Write(
		"other-key.pem", [&](std::FILE* file)
		{ PEM_write_PrivateKey(file, otherKey.get(), nullptr, nullptr, 0, nullptr, nullptr); });
	const std::string missingFile = (this->dir / "missing.pem").string();

	const std::string readError { "error reading DTLS certificate and private key PEM files" };

	const struct
	{
		const char* name;
		std::string certificateFile;
		std::string keyFile;
		std::string error;
		std::string line;
	} cases[] = {
		{ "missing certificate", missingFile, keyFile, readError,
			"error reading DTLS certificate file: No such file or directory" },
		{ "garbage certificate", garbageFile, keyFile, readError,
			"OpenSSL error [desc:'PEM_read_X509() failed'" },
		{ "missing key", certificateFile, missingFile, readError,
			"error reading DTLS private key file: No such file or directory" },
		{ "garbage key", certificateFile, garbageFile, readError,
			"OpenSSL error [desc:'PEM_read_PrivateKey() failed'" },
		// Never a pass phrase prompt on a terminal.
		{ "encrypted key", certificateFile, encryptedKeyFile, readError,
			"OpenSSL error [desc:'PEM_read_PrivateKey() failed'" },
		{ "key of another certificate", certificateFile, otherKeyFile, "SSL context creation failed",
			"OpenSSL error [desc:'SSL_CTX_use_PrivateKey() failed'" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const InitResult result = initOnThread(c.certificateFile, c.keyFile);

		EXPECT_EQ(result.error, c.error);
		// Passes if any log line contains the expected fragment, and prints all lines otherwise.
		EXPECT_TRUE(std::any_of(
			result.lines.begin(), result.lines.end(),
			[&c](const std::string& line) { return line.find(c.line) != std::string::npos; }))
			<< ::testing::PrintToString(result.lines);
		// The last line is the throw itself. Every read failure comes from
		// `ReadCertificateAndPrivateKeyFromFiles`, and only the key mismatch comes from
		// `CreateSslCtx`.
		EXPECT_EQ(
			result.lines.back(),
			"ERTC::DtlsTransport::" +
				std::string(
					c.error == readError ? "ReadCertificateAndPrivateKeyFromFiles" : "CreateSslCtx") +
				"() | throwing QuorvelError: " + c.error);
		// Nothing of the failed start is left on the thread.
		EXPECT_TRUE(result.cleared);
	}
}

TEST(DtlsTransport, SchemaConversions)
{
	using FbsRole = FBS::WebRtcTransport::DtlsRole;
	using FbsAlgorithm = FBS::WebRtcTransport::FingerprintAlgorithm;
	using FbsState = FBS::WebRtcTransport::DtlsState;
	using Role = RTC::DtlsTransport::Role;
	using State = RTC::DtlsTransport::DtlsState;

	const struct
	{
		uint8_t fbs;
		Role role;
	} roles[] = {
		{ 0u, Role::AUTO }, { 1u, Role::CLIENT }, { 2u, Role::SERVER },
		{ 3u, Role::AUTO }, { 200u, Role::AUTO },
	};

	// Only 1 and 2 give a concrete role. 0 and every other value, including 3 and 200, fall back
	// to `AUTO`.
	for (const auto& c : roles)
	{
		SCOPED_TRACE(static_cast<int>(c.fbs));

		EXPECT_EQ(RTC::DtlsTransport::RoleFromFbs(static_cast<FbsRole>(c.fbs)), c.role);
	}

	EXPECT_EQ(RTC::DtlsTransport::RoleToFbs(Role::AUTO), FbsRole::AUTO);
	EXPECT_EQ(RTC::DtlsTransport::RoleToFbs(Role::CLIENT), FbsRole::CLIENT);
	EXPECT_EQ(RTC::DtlsTransport::RoleToFbs(Role::SERVER), FbsRole::SERVER);
	EXPECT_EQ(RTC::DtlsTransport::RoleToFbs(static_cast<Role>(9u)), FbsRole::AUTO);

	// The schema counts algorithms from 0 and the transport from 1, e.g. schema 2 is `Algorithm`
	// value 3 and back again.
	for (uint8_t value { 0u }; value <= 4u; ++value)
	{
		EXPECT_EQ(
			RTC::DtlsTransport::AlgorithmFromFbs(static_cast<FbsAlgorithm>(value)),
			static_cast<Algorithm>(value + 1u));
		EXPECT_EQ(
			RTC::DtlsTransport::AlgorithmToFbs(static_cast<Algorithm>(value + 1u)),
			static_cast<FbsAlgorithm>(value));
	}

	// Values outside either range map to `SHA_1` in both directions.
	EXPECT_EQ(RTC::DtlsTransport::AlgorithmFromFbs(static_cast<FbsAlgorithm>(7u)), Algorithm::SHA_1);
	EXPECT_EQ(RTC::DtlsTransport::AlgorithmToFbs(static_cast<Algorithm>(0u)), FbsAlgorithm::SHA_1);
	EXPECT_EQ(RTC::DtlsTransport::AlgorithmToFbs(static_cast<Algorithm>(6u)), FbsAlgorithm::SHA_1);

	EXPECT_EQ(RTC::DtlsTransport::StateToFbs(State::NEW), FbsState::NEW);
	EXPECT_EQ(RTC::DtlsTransport::StateToFbs(State::CLOSED), FbsState::CLOSED);
	// States outside the enum map to `NEW`.
	EXPECT_EQ(RTC::DtlsTransport::StateToFbs(static_cast<State>(0u)), FbsState::NEW);
	EXPECT_EQ(RTC::DtlsTransport::StateToFbs(static_cast<State>(6u)), FbsState::NEW);

	EXPECT_EQ(RTC::DtlsTransport::String2Role.at("client"), Role::CLIENT);
	// The string lookup is case-sensitive.
	EXPECT_FALSE(RTC::DtlsTransport::String2Role.contains("Client"));
}
