// Parses, dumps and writes DLRR extended report blocks and their 12-byte sub-blocks. Parse reads
// the block's length field and creates one SsrcInfo per whole sub-block, adding each to the
// block's owned list. Serialize writes the header through the base class, then each sub-block.
#define QV_CLASS "RTC::RTCP::XrDelaySinceLastRr"

#include "rtc/rtcp/DelaySinceLastRr.hpp"

#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"

namespace RTC::RTCP
{
	DelaySinceLastRr::SsrcInfo* DelaySinceLastRr::SsrcInfo::Parse(const uint8_t* data, size_t len)
	{
		if (len < Size)
		{
			LogWarnTag(rtcp, "not enough space for a extended DSLR sub-block, sub-block discarded");

			return nullptr;
		}

		return new SsrcInfo(data);
	}

	void DelaySinceLastRr::SsrcInfo::Dump(int indentation) const
	{
		LogDump(indentation, "<SsrcInfo>");
		LogDump(indentation, "  ssrc: %u", GetSsrc());
		LogDump(indentation, "  lrr: %u", GetLastReceiverReport());
		LogDump(indentation, "  dlrr: %u", GetDelaySinceLastReceiverReport());
		LogDump(indentation, "</SsrcInfo>");
	}

	DelaySinceLastRr* DelaySinceLastRr::Parse(const uint8_t* data, size_t len)
	{
		if (len < HeaderSize)
		{
			LogWarnTag(rtcp, "not enough space for a extended DLRR block, block discarded");

			return nullptr;
		}

		auto* block = new DelaySinceLastRr();
		const size_t length = size_t { Utils::BigEndian::Read16(data, 2) } * 4u;

		// The length field counts 32-bit words after the header. For example, a length of 6 gives
		// 24 bytes: sub-blocks at offsets 4 and 16 are read, and one at 28 would end at 40, past 4
		// + 24, so the loop stops.
		for (size_t offset = HeaderSize; offset + SsrcInfo::Size <= HeaderSize + length && offset < len;
				 offset += SsrcInfo::Size)
		{
			auto* ssrcInfo = SsrcInfo::Parse(data + offset, len - offset);

			// When fewer than 12 bytes are left, the block keeps what was read so far and is still
			// returned.
			if (!ssrcInfo)
			{
				break;
			}

			block->AddSsrcInfo(ssrcInfo);
		}

		return block;
	}

	void DelaySinceLastRr::Dump(int indentation) const
	{
		LogDump(indentation, "<DelaySinceLastRr>");
		LogDump(indentation, "  block type: %hhu", static_cast<uint8_t>(GetType()));
		LogDump(indentation, "  reserved: 0");
		// Each 12-byte sub-block is 3 words.
		LogDump(indentation, "  length: %hu", static_cast<uint16_t>(3u * this->ssrcInfos.Size()));

		for (const auto* ssrcInfo : this->ssrcInfos)
		{
			ssrcInfo->Dump(indentation + 1);
		}

		LogDump(indentation, "</DelaySinceLastRr>");
	}

	size_t DelaySinceLastRr::Serialize(uint8_t* buffer) const
	{
		size_t offset = SerializeHeader(buffer);

		for (const auto* ssrcInfo : this->ssrcInfos)
		{
			offset += ssrcInfo->Serialize(buffer + offset);
		}

		return offset;
	}
} // namespace RTC::RTCP
