// Parses, prints and writes SR packets. Parse builds the packet over the received common header
// and adds the sender information when it fits. Serialize writes each report as an SR packet of
// its own.
#define QV_CLASS "RTC::RTCP::SenderReport"

#include "rtc/rtcp/SenderReportPacket.hpp"

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	SenderReportPacket* SenderReportPacket::Parse(const uint8_t* data, size_t len)
	{
		if (len < CommonHeader::Size)
		{
			LogWarnTag(rtcp, "not enough space for sender report packet, packet discarded");

			return nullptr;
		}

		auto* packet = new SenderReportPacket(HeaderAt(data));
		auto* report = SenderReport::Parse(data + CommonHeader::Size, len - CommonHeader::Size);

		if (report)
		{
			packet->AddReport(report);
		}

		return packet;
	}

	void SenderReportPacket::Dump(int indentation) const
	{
		LogDump(indentation, "<SenderReportPacket>");

		for (const auto* report : this->reports)
		{
			report->Dump(indentation + 1);
		}

		LogDump(indentation, "</SenderReportPacket>");
	}

	size_t SenderReportPacket::Serialize(uint8_t* buffer)
	{
		SetHeader(buffer);

		size_t offset { 0u };

		// The worker sends report blocks in RR packets only, so every SR it writes
		// has a report count of 0.
		for (const auto* report : this->reports)
		{
			// Each report gets a fresh header with a count of 0 and the fixed length. Example: two
			// reports take 2 × 28 = 56 bytes. With no reports the result is 0.
			reinterpret_cast<CommonHeader*>(buffer + offset)->Write(Type::SR, 0u, PacketSize);
			offset += CommonHeader::Size;
			offset += report->Serialize(buffer + offset);
		}

		return offset;
	}
} // namespace RTC::RTCP
