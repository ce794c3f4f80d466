#pragma once

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/ErrorCause.hpp"

namespace RTC::SCTP
{
	// No user data (RFC 9260 section 3.3.10.9): the TSN of a DATA chunk without payload.
	class NoUserDataErrorCause final : public ConcreteTLV<NoUserDataErrorCause, ErrorCause>
	{
	public:
		static constexpr const char* Name { "NoUserDataErrorCause" };
		static constexpr ErrorCauseCode Type { ErrorCauseCode::NO_USER_DATA };
		static constexpr size_t HeaderLength { 8u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV::ConcreteTLV;

	public:
		uint32_t GetTsn() const { return Read32(4); }
		void SetTsn(uint32_t tsn) { Write32(4, tsn); }
		std::string ContentToString() const override;
		void DumpOwn(int indentation) const;
	};
} // namespace RTC::SCTP
