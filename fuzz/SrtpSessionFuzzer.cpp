// Unprotects arbitrary bytes as SRTP and as SRTCP with an inbound session of
// every suite. The keys are those of the captures in tests/fixtures/srtp/, so
// that the seeds made from them authenticate and reach the decryption.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rtc/transports/SrtpSession.hpp"
#include "worker/DepLibSRTP.hpp"
#include "worker/Settings.hpp"

namespace
{
	struct SuiteKey
	{
		RTC::SrtpSession::CryptoSuite suite;
		const char* hex;
	};

	constexpr std::array<SuiteKey, 4> SuiteKeys { {
		{ RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM,
			"9602e3ab7fee84b02c6de9ad51481dc3a592ab35e56acce87e27cfe364f5c132065e0c52bba41f8bbdc441b3" },
		{ RTC::SrtpSession::CryptoSuite::AEAD_AES_128_GCM,
			"b32684d814544202727eb3c4d1b7f3eafbf926d37f5d685209c744d2" },
		{ RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80,
			"98287b331a7677330555546eddc2e78df05bd07eb5f8d5bf78b7ce11e795" },
		{ RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_32,
			"5b68171a6e158c196136439bf485504a9fddc2fa848ef64f52a9171bcdca" },
	} };

	std::vector<uint8_t> fromHex(const char* hex)
	{
		std::vector<uint8_t> bytes;

		for (size_t i { 0u }; hex[i] && hex[i + 1]; i += 2u)
		{
			bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2u), nullptr, 16)));
		}

		return bytes;
	}

	// Creating a session derives its keys, which is slow: sessions are kept
	// across inputs and replaced only once an input authenticated, the only
	// case in which an inbound session keeps state (the stream and its replay
	// window). Every input thus meets a fresh session.
	class Sessions
	{
	public:
		Sessions()
		{
			for (size_t i { 0u }; i < SuiteKeys.size(); ++i)
			{
				this->Renew(i);
			}
		}

		void Unprotect(const uint8_t* data, size_t size)
		{
			for (size_t i { 0u }; i < SuiteKeys.size(); ++i)
			{
				for (const bool rtcp : { false, true })
				{
					if (Unprotect(*this->sessions[i], data, size, rtcp))
					{
						this->Renew(i);
					}
				}
			}
		}

	private:
		static bool Unprotect(RTC::SrtpSession& session, const uint8_t* data, size_t size, bool rtcp)
		{
			std::vector<uint8_t> packet(data, data + size);
			size_t len = size;
			const bool ok =
				rtcp ? session.DecryptSrtcp(packet.data(), &len) : session.DecryptSrtp(packet.data(), &len);

			// Decryption never grows a packet.
			if (ok && len > size)
			{
				std::abort();
			}

			return ok;
		}

		void Renew(size_t i)
		{
			const std::vector<uint8_t> key = fromHex(SuiteKeys[i].hex);

			this->sessions[i] = std::make_unique<RTC::SrtpSession>(
				RTC::SrtpSession::Type::INBOUND, SuiteKeys[i].suite, key.data(), key.size());
		}

	private:
		std::array<std::unique_ptr<RTC::SrtpSession>, SuiteKeys.size()> sessions;
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static Sessions* sessions = []
	{
		DepLibSRTP::ClassInit();

		return new Sessions();
	}();

	// Debug lines are formatted too (no sink: nothing is sent).
	Settings::configuration.logLevel = LogLevel::DEBUG;
	Settings::configuration.logTags.srtp = true;

	sessions->Unprotect(data, size);

	return 0;
}
