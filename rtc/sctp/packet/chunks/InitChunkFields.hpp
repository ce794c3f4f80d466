/*
 * Implements the fixed part that INIT and INIT-ACK share, once for both, through the derived class
 * as template argument. Initiate tag, window credit, outbound and inbound stream counts and
 * initial TSN sit at offsets 4, 8, 12, 14 and 16, each big-endian. Parameters follow from offset
 * 20. Members of the base are reached through this, because the base depends on the template
 * parameter and its names are not found otherwise.
 */
#pragma once

#include <cstdint>

#include "rtc/sctp/packet/ConcreteTLV.hpp"
#include "rtc/sctp/packet/chunks/AnyInitChunk.hpp"
#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	// The fields INIT and INIT-ACK share (RFC 9260 sections 3.3.2 and 3.3.3):
	// the two classes differ only in chunk type and name.
	template <typename Derived>
	class InitChunkFields : public ConcreteTLV<Derived, AnyInitChunk>
	{
	public:
		static constexpr size_t HeaderLength { 20u };

	public:
		using ConcreteTLV<Derived, AnyInitChunk>::ConcreteTLV;

	public:
		bool CanHaveParameters() const override { return true; }
		bool CanHaveErrorCauses() const override { return false; }
		uint32_t GetInitiateTag() const override { return this->Read32(4); }
		uint32_t GetAdvertisedReceiverWindowCredit() const override { return this->Read32(8); }
		uint16_t GetNumberOfOutboundStreams() const override { return this->Read16(12); }
		uint16_t GetNumberOfInboundStreams() const override { return this->Read16(14); }
		uint32_t GetInitialTsn() const override { return this->Read32(16); }
		void SetInitiateTag(uint32_t tag) { this->Write32(4, tag); }
		void SetAdvertisedReceiverWindowCredit(uint32_t credit) { this->Write32(8, credit); }
		void SetNumberOfOutboundStreams(uint16_t streams) { this->Write16(12, streams); }
		void SetNumberOfInboundStreams(uint16_t streams) { this->Write16(14, streams); }
		void SetInitialTsn(uint32_t tsn) { this->Write32(16, tsn); }

		void DumpOwn(int indentation) const
		{
			LogDump(indentation, "  initiate tag: %u", GetInitiateTag());
			LogDump(
				indentation, "  advertised receiver window credit: %u",
				GetAdvertisedReceiverWindowCredit());
			LogDump(indentation, "  number of outbound streams: %hu", GetNumberOfOutboundStreams());
			LogDump(indentation, "  number of inbound streams: %hu", GetNumberOfInboundStreams());
			LogDump(indentation, "  initial tsn: %u", GetInitialTsn());
			// Parameters follow the fixed fields and are dumped last.
			this->DumpParameters(indentation);
		}
	};
} // namespace RTC::SCTP
