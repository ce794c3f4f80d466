// Creates extended report blocks from received bytes, choosing the subclass by the block type
// octet, and writes the 4-byte header every block shares.
#define QV_CLASS "RTC::RTCP::XR"

#include "rtc/rtcp/ExtendedReportBlock.hpp"

#include "rtc/rtcp/DelaySinceLastRr.hpp"
#include "rtc/rtcp/ReceiverReferenceTime.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/BigEndian.hpp"

namespace RTC::RTCP
{
	ExtendedReportBlock* ExtendedReportBlock::Parse(const uint8_t* data, size_t len)
	{
		if (len < HeaderSize)
		{
			LogWarnTag(rtcp, "not enough space for a extended report block, report discarded");

			return nullptr;
		}

		switch (static_cast<Type>(data[0]))
		{
			case Type::RRT:
				return ReceiverReferenceTime::Parse(data, len);

			case Type::DLRR:
				return DelaySinceLastRr::Parse(data, len);

			default:
				LogDebugTag(rtcp, "unknown RTCP XR block type [blockType:%hhu]", data[0]);

				return nullptr;
		}
	}

	size_t ExtendedReportBlock::SerializeHeader(uint8_t* buffer) const
	{
		buffer[0] = static_cast<uint8_t>(this->type);
		buffer[1] = 0u;
		// The length is recomputed from GetSize(). A DLRR block with two sub-blocks has 28 bytes,
		// giving (28 - 4) / 4 = 6.
		Utils::BigEndian::Write16(buffer, 2, static_cast<uint16_t>((GetSize() - HeaderSize) / 4u));

		return HeaderSize;
	}
} // namespace RTC::RTCP
