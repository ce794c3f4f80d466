#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/OwnedList.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtcp/SenderReport.hpp"

namespace RTC::RTCP
{
	// SR packet (RFC 3550 section 6.4.1). A parsed one holds the sender
	// information of the received packet (its report blocks become a separate RR
	// packet); a built one holds any number of sender reports and serializes each
	// as an SR packet of its own without report blocks.
	class SenderReportPacket : public Packet
	{
	public:
		using Reports = OwnedList<SenderReport>;
		// Common header and sender information, no report blocks.
		static constexpr size_t PacketSize { CommonHeader::Size + SenderReport::Size };

	public:
		// Always a packet (at least 4 bytes given); without sender information when
		// fewer than 28 bytes are present.
		static SenderReportPacket* Parse(const uint8_t* data, size_t len);

	public:
		SenderReportPacket() : Packet(Type::SR) {}

	public:
		// Takes ownership.
		void AddReport(SenderReport* report) { this->reports.Add(report); }
		// Gives ownership back to the caller.
		void RemoveReport(SenderReport* report) { this->reports.Remove(report); }
		Reports::ConstIterator Begin() const { return this->reports.begin(); }
		Reports::ConstIterator End() const { return this->reports.end(); }

		// Packet.
		void Dump(int indentation = 0) const override;
		size_t Serialize(uint8_t* buffer) override;
		size_t GetCount() const override { return this->reports.Size(); }
		size_t GetSize() const override { return PacketSize * this->reports.Size(); }

	private:
		explicit SenderReportPacket(CommonHeader* commonHeader) : Packet(commonHeader) {}

	private:
		Reports reports;
	};
} // namespace RTC::RTCP
