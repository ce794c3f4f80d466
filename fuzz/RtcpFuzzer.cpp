// Runs every RTCP parser over the same arbitrary bytes. What parses is dumped,
// serialized (which must write exactly GetSize() bytes) and parsed again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "rtc/rtcp/ByePacket.hpp"
#include "rtc/rtcp/DelaySinceLastRr.hpp"
#include "rtc/rtcp/ExtendedReportBlock.hpp"
#include "rtc/rtcp/ExtendedReportPacket.hpp"
#include "rtc/rtcp/ReceiverReportPacket.hpp"
#include "rtc/rtcp/SdesChunk.hpp"
#include "rtc/rtcp/SdesItem.hpp"
#include "rtc/rtcp/SdesPacket.hpp"
#include "rtc/rtcp/SenderReportPacket.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "worker/Settings.hpp"

namespace
{
	// Serializes the object and checks the promised size; returns the bytes
	// written, or 0 when they would not fit the buffer.
	template <typename T>
	size_t serialize(T& object)
	{
		const size_t size = object.GetSize();

		if (size > RTC::RTCP::SerializationBufferSize)
		{
			return 0u;
		}

		if (object.Serialize(RTC::RTCP::SerializationBuffer) != size)
		{
			std::abort();
		}

		return size;
	}

	template <typename T>
	void exercise(T* parsed)
	{
		const std::unique_ptr<T> object(parsed);

		if (!object)
		{
			return;
		}

		object->Dump(0);
		serialize(*object);
	}

	// A re-serialized packet must parse again, to the same size.
	template <typename P>
	void exercisePacket(P* parsed)
	{
		const std::unique_ptr<P> packet(parsed);

		if (!packet)
		{
			return;
		}

		packet->Dump(0);

		const size_t size = serialize(*packet);

		// A serialized packet of more than 31 items is several packets.
		if (size == 0u || packet->GetCount() > RTC::RTCP::Packet::CommonHeader::MaxCount)
		{
			return;
		}

		// Parse from a copy: the buffer is reused by the nested calls.
		const std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);

		std::copy(RTC::RTCP::SerializationBuffer, RTC::RTCP::SerializationBuffer + size, copy.get());

		const std::unique_ptr<P> again(P::Parse(copy.get(), size));

		if (!again || again->GetSize() != size)
		{
			std::abort();
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// Debug lines and warnings are formatted too (no sink: nothing is sent).
	Settings::configuration.logLevel = LogLevel::DEBUG;
	Settings::configuration.logTags.rtcp = true;

	exercisePacket(RTC::RTCP::SenderReportPacket::Parse(data, size));
	exercisePacket(RTC::RTCP::ReceiverReportPacket::Parse(data, size));
	// The report blocks that follow an SR's sender information.
	exercise(RTC::RTCP::ReceiverReportPacket::Parse(data, size, 28u));
	exercisePacket(RTC::RTCP::SdesPacket::Parse(data, size));
	exercisePacket(RTC::RTCP::ByePacket::Parse(data, size));
	exercisePacket(RTC::RTCP::ExtendedReportPacket::Parse(data, size));

	exercise(RTC::RTCP::SdesChunk::Parse(data, size));
	exercise(RTC::RTCP::SdesItem::Parse(data, size));
	exercise(RTC::RTCP::ExtendedReportBlock::Parse(data, size));
	exercise(RTC::RTCP::DelaySinceLastRr::SsrcInfo::Parse(data, size));

	return 0;
}
