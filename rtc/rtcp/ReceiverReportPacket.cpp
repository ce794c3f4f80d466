// Reads RR packets, including the report blocks carried by an SR, and writes built ones. More than
// 31 reports are split across several RR packets, and each of them repeats the sender SSRC.
#define QV_CLASS "RTC::RTCP::ReceiverReport"

#include "rtc/rtcp/ReceiverReportPacket.hpp"

#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"

namespace RTC::RTCP
{
	ReceiverReportPacket* ReceiverReportPacket::Parse(const uint8_t* data, size_t len, size_t offset)
	{
		if (len < HeaderSize)
		{
			LogWarnTag(rtcp, "not enough space for receiver report packet, packet discarded");

			return nullptr;
		}

		auto* commonHeader = HeaderAt(data);
		auto* packet = new ReceiverReportPacket(commonHeader);
		const size_t count = commonHeader->GetCount();

		packet->SetSsrc(Utils::BigEndian::Read32(data, CommonHeader::Size));

		// For an SR the caller passes the offset past its sender information. The loop stops at
		// the count field's number, at the end of the bytes, or at a block with fewer than 24
		// bytes left, and it keeps the reports already read.
		for (size_t position = offset != 0u ? offset : HeaderSize;
				 position < len && packet->GetCount() < count; position += ReceiverReport::Size)
		{
			auto* report = ReceiverReport::Parse(data + position, len - position);

			if (!report)
			{
				break;
			}

			packet->AddReport(report);
		}

		return packet;
	}

	void ReceiverReportPacket::Dump(int indentation) const
	{
		LogDump(indentation, "<ReceiverReportPacket>");
		LogDump(indentation, "  ssrc: %u", this->ssrc);

		for (const auto* report : this->reports)
		{
			report->Dump(indentation + 1);
		}

		LogDump(indentation, "</ReceiverReportPacket>");
	}

	size_t ReceiverReportPacket::Serialize(uint8_t* buffer)
	{
		return SerializeSplit(
			buffer, this->reports,
			[this](uint8_t* start)
			{
				// SerializeSplit calls this after each common header, so every split packet starts
				// with the same sender SSRC.
				Utils::BigEndian::Write32(start, 0, this->ssrc);

				return sizeof(this->ssrc);
			});
	}

	size_t ReceiverReportPacket::GetSize() const
	{
		// For example, 40 reports make two packets: 40 * 24 + 2 * 8 = 976 bytes.
		return ReceiverReport::Size * this->reports.Size() +
					 HeaderSize * PacketsFor(this->reports.Size());
	}
} // namespace RTC::RTCP
