// Wraps one libsrtp session, which serves either every inbound or every outbound SSRC of a
// transport. The constructor turns a crypto suite and master key into a libsrtp policy and creates
// the session. EncryptRtp and EncryptRtcp copy each packet into a per-thread buffer and protect it
// there, then hand that buffer back. DecryptSrtp and DecryptSrtcp work in place and shrink the
// length. Helpers in the anonymous namespace convert between size_t and libsrtp's int lengths.
// ClassInit installs an event handler that only logs.
#define QV_CLASS "RTC::SrtpSession"

#include "rtc/transports/SrtpSession.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <limits>

#include <srtp2/srtp.h>

#include "worker/DepLibSRTP.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/CallbackGuard.hpp"

namespace RTC
{
	namespace
	{
		// Every protected RTP and RTCP packet of the thread is written here.
		thread_local uint8_t EncryptBuffer[SrtpSession::EncryptBufferSize];

		// The encrypt paths reserve MaxTrailerLength after each packet, so it has to match the
		// most libsrtp can append.
		static_assert(SrtpSession::MaxTrailerLength == SRTP_MAX_TRAILER_LEN);

		// libsrtp 2.5 protects in place and needs room for the trailer after the
		// packet; later releases write into a separate buffer of given capacity.
		// The packet is copied first, so that both forms look the same to callers.
		srtp_err_status_t protect(
			srtp_t session, bool rtcp, const uint8_t* in, size_t inLen, uint8_t* out, size_t outCapacity,
			size_t* outLen)
		{
			// Checked before the copy, so `out` is never overrun and the length cast to int stays
			// within outCapacity.
			if (inLen + SRTP_MAX_TRAILER_LEN > outCapacity)
			{
				return srtp_err_status_bad_param;
			}

			// memmove rather than memcpy, so `in` and `out` may overlap.
			std::memmove(out, in, inLen);

			int len = static_cast<int>(inLen);
			const srtp_err_status_t status =
				rtcp ? srtp_protect_rtcp(session, out, &len) : srtp_protect(session, out, &len);

			// `*outLen` is left untouched on failure; callers read it only after an ok status.
			if (status == srtp_err_status_ok)
			{
				*outLen = static_cast<size_t>(len);
			}

			return status;
		}

		srtp_err_status_t unprotect(srtp_t session, bool rtcp, uint8_t* data, size_t* len)
		{
			// libsrtp takes lengths as int; a larger size_t would wrap negative in the cast below,
			// so it is refused first.
			if (*len > static_cast<size_t>(std::numeric_limits<int>::max()))
			{
				return srtp_err_status_bad_param;
			}

			int length = static_cast<int>(*len);
			const srtp_err_status_t status =
				rtcp ? srtp_unprotect_rtcp(session, data, &length) : srtp_unprotect(session, data, &length);

			// On success the length drops by the trailer that was stripped; the payload is
			// decrypted in place within `data`.
			if (status == srtp_err_status_ok)
			{
				*len = static_cast<size_t>(length);
			}

			return status;
		}

		// libsrtp 2.5 looks streams up by the SSRC as it appears in the packet.
		void removeStream(srtp_t session, uint32_t ssrc)
		{
			srtp_remove_stream(session, htonl(ssrc));
		}

		// Only logs: the session keeps running after any of these events, including the hard
		// limits.
		void onSrtpEvent(srtp_event_data_t* data)
		{
			switch (data->event)
			{
				case event_ssrc_collision:
				{
					LogWarnTag(srtp, "SSRC collision occurred");

					break;
				}

				case event_key_soft_limit:
				{
					LogWarnTag(srtp, "stream reached the soft key usage limit and will expire soon");

					break;
				}

				case event_key_hard_limit:
				{
					LogWarnTag(srtp, "stream reached the hard key usage limit and has expired");

					break;
				}

				case event_packet_index_limit:
				{
					LogWarnTag(srtp, "stream reached the hard packet limit (2^48 packets)");

					break;
				}
			}
		}

		// The handler installed in libsrtp.
		void srtpEventHandler(srtp_event_data_t* data)
		{
			// Goes through Utils::CallbackGuard::Run, with no object, before the event is logged.
			Utils::CallbackGuard::Run(QV_CLASS "::onSrtpEvent", nullptr, [data] { onSrtpEvent(data); });
		}

		void setCryptoPolicies(srtp_policy_t& policy, SrtpSession::CryptoSuite cryptoSuite)
		{
			// Sets RTP and RTCP together. For example, AES_CM_128_HMAC_SHA1_32 gives RTP a 32-bit
			// tag and RTCP an 80-bit one.
			switch (cryptoSuite)
			{
				case SrtpSession::CryptoSuite::AEAD_AES_256_GCM:
				{
					srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtp);
					srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtcp);

					return;
				}

				case SrtpSession::CryptoSuite::AEAD_AES_128_GCM:
				{
					srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
					srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);

					return;
				}

				case SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80:
				{
					srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
					srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);

					return;
				}

				case SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_32:
				{
					srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
					// SRTCP keeps the 80-bit tag (RFC 5764 section 4.1.2).
					srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);

					return;
				}
			}

			// Reached only for a value outside the four handled suites, since every case returns.
			Abort("unknown SRTP crypto suite");
		}
	} // namespace

	void SrtpSession::ClassInit()
	{
		// Must run before sessions exist for their events to be logged; a failure is thrown rather
		// than ignored.
		const srtp_err_status_t status = srtp_install_event_handler(srtpEventHandler);

		if (status != srtp_err_status_ok)
		{
			ThrowError(
				"srtp_install_event_handler() failed: %s", DepLibSRTP::GetErrorString(status).c_str());
		}
	}

	SrtpSession::CryptoSuite
	SrtpSession::CryptoSuiteFromFbs(FBS::SrtpParameters::SrtpCryptoSuite cryptoSuite)
	{
		const auto value = static_cast<uint8_t>(cryptoSuite);

		// Any value past the last known suite maps to AEAD_AES_256_GCM instead of being cast into
		// an undefined enumerator.
		if (value > static_cast<uint8_t>(CryptoSuite::AES_CM_128_HMAC_SHA1_32))
		{
			return CryptoSuite::AEAD_AES_256_GCM;
		}

		return static_cast<CryptoSuite>(value);
	}

	FBS::SrtpParameters::SrtpCryptoSuite SrtpSession::CryptoSuiteToFbs(CryptoSuite cryptoSuite)
	{
		const auto value = static_cast<uint8_t>(cryptoSuite);

		// Same clamp in the other direction: a value past the flatbuffers enum's MAX becomes
		// AEAD_AES_256_GCM.
		if (value > static_cast<uint8_t>(FBS::SrtpParameters::SrtpCryptoSuite::MAX))
		{
			return FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_256_GCM;
		}

		return static_cast<FBS::SrtpParameters::SrtpCryptoSuite>(value);
	}

	size_t SrtpSession::GetMasterKeyLength(CryptoSuite cryptoSuite)
	{
		// A throwaway policy built the same way as the constructor's, so the length reported here
		// is the one its Assert expects.
		srtp_policy_t policy {};

		setCryptoPolicies(policy, cryptoSuite);

		// Only the RTP cipher's key length is read; every suite handled by setCryptoPolicies uses
		// the same cipher for RTCP.
		return static_cast<size_t>(policy.rtp.cipher_key_len);
	}

	SrtpSession::SrtpSession(Type type, CryptoSuite cryptoSuite, const uint8_t* key, size_t keyLength)
	{
		srtp_policy_t policy {};

		setCryptoPolicies(policy, cryptoSuite);

		// Signed, as libsrtp states its lengths: a length beyond int64_t's range
		// turns negative and matches no suite.
		const auto keyLen = static_cast<int64_t>(keyLength);

		Assert(
			keyLen == policy.rtp.cipher_key_len, "given keyLen does not match policy.rtp.cipher_keyLen");

		// A wildcard SSRC lets this one session cover every stream in its direction without
		// registering each SSRC first.
		policy.ssrc.type = type == Type::INBOUND ? ssrc_any_inbound : ssrc_any_outbound;
		policy.ssrc.value = 0;
		// libsrtp only reads the key while creating the session.
		policy.key = const_cast<uint8_t*>(key);
		policy.window_size = ReplayWindowSize;
		// Retransmissions repeat the same packet index.
		policy.allow_repeat_tx = 1;

		srtp_t created { nullptr };
		const srtp_err_status_t status = srtp_create(&created, &policy);

		if (status != srtp_err_status_ok)
		{
			ThrowError("srtp_create() failed: %s", DepLibSRTP::GetErrorString(status).c_str());
		}

		// Set only after srtp_create succeeds, so a throw leaves no session for the destructor.
		this->session = created;
	}

	SrtpSession::~SrtpSession()
	{
		const srtp_err_status_t status = srtp_dealloc(this->session);

		if (status != srtp_err_status_ok)
		{
			// Aborts rather than throws, since this runs in a destructor.
			Abort("srtp_dealloc() failed: %s", DepLibSRTP::GetErrorString(status).c_str());
		}
	}

	bool SrtpSession::EncryptRtp(const uint8_t** data, size_t* len)
	{
		// Same bound that protect() applies, checked here too so that an oversized packet gets its
		// own warning.
		if (*len + MaxTrailerLength > EncryptBufferSize)
		{
			LogWarnTag(srtp, "cannot encrypt RTP packet, size too big (%zu bytes)", *len);

			return false;
		}

		size_t outLen { 0u };
		const srtp_err_status_t status =
			protect(this->session, false, *data, *len, EncryptBuffer, EncryptBufferSize, &outLen);

		if (status != srtp_err_status_ok)
		{
			LogWarnTag(srtp, "srtp_protect() failed: %s", DepLibSRTP::GetErrorString(status).c_str());

			return false;
		}

		*data = EncryptBuffer;
		*len = outLen;

		return true;
	}

	bool SrtpSession::EncryptRtcp(const uint8_t** data, size_t* len)
	{
		if (*len + MaxTrailerLength > EncryptBufferSize)
		{
			LogWarnTag(srtp, "cannot encrypt RTCP packet, size too big (%zu bytes)", *len);

			return false;
		}

		size_t outLen { 0u };
		const srtp_err_status_t status =
			protect(this->session, true, *data, *len, EncryptBuffer, EncryptBufferSize, &outLen);

		if (status != srtp_err_status_ok)
		{
			LogWarnTag(
				srtp, "srtp_protect_rtcp() failed: %s", DepLibSRTP::GetErrorString(status).c_str());

			return false;
		}

		*data = EncryptBuffer;
		*len = outLen;

		return true;
	}

	bool SrtpSession::DecryptSrtp(uint8_t* data, size_t* len)
	{
		// Works on the caller's buffer; on failure the data may already be altered, and only a
		// debug line is logged.
		const srtp_err_status_t status = unprotect(this->session, false, data, len);

		if (status != srtp_err_status_ok)
		{
			LogDebugTag(srtp, "srtp_unprotect() failed: %s", DepLibSRTP::GetErrorString(status).c_str());

			return false;
		}

		return true;
	}

	bool SrtpSession::DecryptSrtcp(uint8_t* data, size_t* len)
	{
		const srtp_err_status_t status = unprotect(this->session, true, data, len);

		if (status != srtp_err_status_ok)
		{
			LogDebugTag(
				srtp, "srtp_unprotect_rtcp() failed: %s", DepLibSRTP::GetErrorString(status).c_str());

			return false;
		}

		return true;
	}

	void SrtpSession::RemoveStream(uint32_t ssrc)
	{
		// Removes one SSRC's stream state from the session; the wildcard policy still applies to
		// packets with that SSRC that arrive later.
		removeStream(this->session, ssrc);
	}
} // namespace RTC
