#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/sctp/association/NegotiatedCapabilities.hpp"
#include "rtc/sctp/association/Types.hpp"
#include "worker/utils/BigEndian.hpp"
#include "worker/utils/Serializable.hpp"

namespace RTC::SCTP
{
	// The 44-byte state cookie this stack puts in its INIT-ACK and gets back in
	// COOKIE ECHO: what is needed to build the association then, so that no
	// state is kept in between. It carries no MAC and no lifetime.
	class StateCookie : public RTC::Serializable
	{
	public:
		static constexpr size_t StateCookieLength { 44u };
		static constexpr uint8_t Magic[8] { 'q', 'v', 'w', 'o', 'r', 'k', 'e', 'r' };
		static constexpr uint8_t Marker[2] { 0xAD, 0x81 };

	public:
		static bool IsQuorvelStateCookie(const uint8_t* data, size_t length);
		static StateCookie* Parse(const uint8_t* data, size_t length);
		// Throws when the buffer is shorter than 44 bytes, writing nothing.
		static void Write(
			uint8_t* bytes, size_t capacity, uint32_t localVerificationTag,
			uint32_t remoteVerificationTag, uint32_t localInitialTsn, uint32_t remoteInitialTsn,
			uint32_t remoteAdvertisedReceiverWindowCredit, uint64_t tieTag,
			const NegotiatedCapabilities& negotiatedCapabilities);
		static StateCookie* Factory(
			uint8_t* bytes, size_t capacity, uint32_t localVerificationTag,
			uint32_t remoteVerificationTag, uint32_t localInitialTsn, uint32_t remoteInitialTsn,
			uint32_t remoteAdvertisedReceiverWindowCredit, uint64_t tieTag,
			const NegotiatedCapabilities& negotiatedCapabilities);
		// By the first 8 bytes of a cookie received in an INIT-ACK.
		static Types::SctpImplementation
		DetermineSctpImplementation(const uint8_t* data, size_t length);

	public:
		StateCookie(uint8_t* bytes, size_t capacity);

	public:
		void Dump(int indentation) const override;
		StateCookie* Clone(uint8_t* bytes, size_t capacity) const override;
		uint32_t GetLocalVerificationTag() const { return Read32(8); }
		uint32_t GetRemoteVerificationTag() const { return Read32(12); }
		uint32_t GetLocalInitialTsn() const { return Read32(16); }
		uint32_t GetRemoteInitialTsn() const { return Read32(20); }
		uint32_t GetRemoteAdvertisedReceiverWindowCredit() const { return Read32(24); }
		uint64_t GetTieTag() const { return Utils::BigEndian::Read64(GetBuffer(), 28); }
		NegotiatedCapabilities GetNegotiatedCapabilities() const;

	private:
		uint32_t Read32(size_t offset) const { return Utils::BigEndian::Read32(GetBuffer(), offset); }
	};
} // namespace RTC::SCTP
