/*
 * Defines the fixed 12-byte layout shared by both add-streams request parameters: the 4-byte
 * header, a 32-bit request sequence number at byte 4, a 16-bit count of new streams at byte 8, and
 * two reserved bytes at 10 that SetReserved zeroes. Each concrete class passes itself as Derived,
 * so the TLV base sees its Name and Type.
 */
#pragma once

#include <cstdint>

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/Parameter.hpp"
#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	// The fields both add-streams requests share (RFC 6525 sections 4.5 and
	// 4.6): the two classes differ only in type and name.
	template <typename Derived>
	class AddStreamsRequestFields : public ConcreteTLV<Derived, Parameter>
	{
	public:
		static constexpr size_t HeaderLength { 12u };
		static constexpr bool FixedLength { true };

	public:
		using ConcreteTLV<Derived, Parameter>::ConcreteTLV;

	public:
		// The this-> prefix is required because the base depends on Derived, so its members are
		// not found by unqualified lookup.
		uint32_t GetReconfigurationRequestSequenceNumber() const { return this->Read32(4); }
		uint16_t GetNumberOfNewStreams() const { return this->Read16(8); }
		void SetReconfigurationRequestSequenceNumber(uint32_t value) { this->Write32(4, value); }
		void SetNumberOfNewStreams(uint16_t streams) { this->Write16(8, streams); }
		void SetReserved() { this->Write16(10, 0u); }

		void DumpOwn(int indentation) const
		{
			LogDump(
				indentation, "  re-configuration request sequence number: %u",
				GetReconfigurationRequestSequenceNumber());
			LogDump(indentation, "  number of new streams: %hu", GetNumberOfNewStreams());
		}
	};
} // namespace RTC::SCTP
