#pragma once

#include <cstddef>
#include <cstdint>

#include "worker/utils/BigEndian.hpp"

namespace RTC::RTCP
{
	// Big-endian fields read and written in place over an RTCP part's wire
	// bytes: the received datagram's, or bytes the part owns.
	class WireFields
	{
	protected:
		WireFields() = default;
		// A view over the caller's bytes, which the receive path only reads.
		explicit WireFields(const uint8_t* data) : header(const_cast<uint8_t*>(data)) {}
		~WireFields() = default;

		uint16_t Read16(size_t offset) const { return Utils::BigEndian::Read16(this->header, offset); }
		void Write16(size_t offset, uint16_t value)
		{
			Utils::BigEndian::Write16(this->header, offset, value);
		}
		uint32_t Read32(size_t offset) const { return Utils::BigEndian::Read32(this->header, offset); }
		void Write32(size_t offset, uint32_t value)
		{
			Utils::BigEndian::Write32(this->header, offset, value);
		}

	protected:
		uint8_t* header { nullptr };
	};
} // namespace RTC::RTCP
