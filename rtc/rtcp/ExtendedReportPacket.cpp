// Parses and writes XR packets: a common header, the sender SSRC, then blocks parsed by
// ExtendedReportBlock::Parse and held in an owned list. GetSize adds the 8-byte header to every
// block's size, and Serialize writes the parts in that same order.
#define QV_CLASS "RTC::RTCP::XR"

#include "rtc/rtcp/ExtendedReportPacket.hpp"

#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"

namespace RTC::RTCP
{
	ExtendedReportPacket* ExtendedReportPacket::Parse(const uint8_t* data, size_t len)
	{
		if (len < HeaderSize)
		{
			LogWarnTag(rtcp, "not enough space for a extended report packet, packet discarded");

			return nullptr;
		}

		auto* packet = new ExtendedReportPacket(HeaderAt(data));

		// The sender SSRC follows the common header.
		packet->SetSsrc(Utils::BigEndian::Read32(data, CommonHeader::Size));

		for (size_t position = HeaderSize; position < len;)
		{
			auto* report = ExtendedReportBlock::Parse(data + position, len - position);

			if (!report)
			{
				break;
			}

			packet->AddReport(report);
			// Position advances by the size of the block as parsed. A null block ends the loop,
			// and the packet keeps the blocks before it. For example, one DLRR block with one
			// sub-block makes the packet 8 + 16 = 24 bytes.
			position += report->GetSize();
		}

		return packet;
	}

	void ExtendedReportPacket::Dump(int indentation) const
	{
		LogDump(indentation, "<ExtendedReportPacket>");
		LogDump(indentation, "  ssrc: %u", this->ssrc);

		for (const auto* report : this->reports)
		{
			report->Dump(indentation + 1);
		}

		LogDump(indentation, "</ExtendedReportPacket>");
	}

	size_t ExtendedReportPacket::Serialize(uint8_t* buffer)
	{
		size_t offset = Packet::Serialize(buffer);

		Utils::BigEndian::Write32(buffer, offset, this->ssrc);
		offset += sizeof(this->ssrc);

		for (const auto* report : this->reports)
		{
			offset += report->Serialize(buffer + offset);
		}

		return offset;
	}

	size_t ExtendedReportPacket::GetSize() const
	{
		size_t size { HeaderSize };

		for (const auto* report : this->reports)
		{
			size += report->GetSize();
		}

		return size;
	}
} // namespace RTC::RTCP
