// Runs the compound walk and every RTCP parser over the same arbitrary bytes.
// What parses is dumped, read through its accessors, serialized (which must
// write exactly GetSize() bytes) and parsed again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "rtc/rtcp/ByePacket.hpp"
#include "rtc/rtcp/DelaySinceLastRr.hpp"
#include "rtc/rtcp/ExtendedReportBlock.hpp"
#include "rtc/rtcp/ExtendedReportPacket.hpp"
#include "rtc/rtcp/FeedbackItemsPacket.hpp"
#include "rtc/rtcp/FeedbackPsAfbPacket.hpp"
#include "rtc/rtcp/FeedbackPsFirItem.hpp"
#include "rtc/rtcp/FeedbackPsLeiItem.hpp"
#include "rtc/rtcp/FeedbackPsRembPacket.hpp"
#include "rtc/rtcp/FeedbackPsRpsiItem.hpp"
#include "rtc/rtcp/FeedbackPsSliItem.hpp"
#include "rtc/rtcp/FeedbackPsTstItem.hpp"
#include "rtc/rtcp/FeedbackPsVbcmItem.hpp"
#include "rtc/rtcp/FeedbackRtpEcnItem.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtcp/FeedbackRtpTlleiItem.hpp"
#include "rtc/rtcp/FeedbackRtpTmmbItem.hpp"
#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "rtc/rtcp/ReceiverReportPacket.hpp"
#include "rtc/rtcp/SdesChunk.hpp"
#include "rtc/rtcp/SdesItem.hpp"
#include "rtc/rtcp/SdesPacket.hpp"
#include "rtc/rtcp/SenderReportPacket.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "worker/Settings.hpp"

namespace
{
	// Accessor results end here, so that the reads are not optimised away.
	volatile uint64_t sink;

	void check(bool condition)
	{
		if (!condition)
		{
			std::abort();
		}
	}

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

		check(object.Serialize(RTC::RTCP::SerializationBuffer) == size);

		return size;
	}

	// A copy of the serialized bytes: the buffer is reused by nested calls.
	std::unique_ptr<uint8_t[]> copySerialized(size_t size)
	{
		std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);

		std::copy(RTC::RTCP::SerializationBuffer, RTC::RTCP::SerializationBuffer + size, copy.get());

		return copy;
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

		const auto copy = copySerialized(size);
		const std::unique_ptr<P> again(P::Parse(copy.get(), size));

		check(again && again->GetSize() == size);
	}

	template <typename T, typename Item, typename Read>
	void readItems(const RTC::RTCP::Packet& packet, Read read)
	{
		const auto* items = dynamic_cast<const RTC::RTCP::FeedbackItemsPacket<T, Item>*>(&packet);

		if (!items)
		{
			return;
		}

		for (auto it = items->Begin(); it != items->End(); ++it)
		{
			sink = sink + read(**it);
		}
	}

	template <typename Tmmb>
	uint64_t readTmmb(const RTC::RTCP::FeedbackRtpTmmbItem<Tmmb>& item)
	{
		return item.IsCorrect() + item.GetSsrc() + item.GetBitrate() + item.GetOverhead();
	}

	template <typename Tst>
	uint64_t readTst(const RTC::RTCP::FeedbackPsTstItem<Tst>& item)
	{
		return item.GetSsrc() + item.GetSequenceNumber() + item.GetIndex();
	}

	void readFeedbackItems(const RTC::RTCP::Packet& packet)
	{
		using RTC::RTCP::FeedbackPs;
		using RTC::RTCP::FeedbackRtp;

		readItems<FeedbackPs, RTC::RTCP::FeedbackPsSliItem>(
			packet,
			[](const auto& item) { return item.GetFirst() + item.GetNumber() + item.GetPictureId(); });
		readItems<FeedbackPs, RTC::RTCP::FeedbackPsRpsiItem>(
			packet,
			[](const auto& item)
			{
				uint64_t sum = item.GetPaddingBits() + item.GetPayloadType();

				// The bit string lies within the item's 6 bytes.
				check(item.GetLength() <= RTC::RTCP::FeedbackPsRpsiItem::MaxBitStringSize);

				for (size_t i = 0u; i < item.GetLength(); ++i)
				{
					sum += item.GetBitString()[i];
				}

				return sum;
			});
		readItems<FeedbackPs, RTC::RTCP::FeedbackPsFirItem>(
			packet, [](const auto& item) { return item.GetSsrc() + item.GetSequenceNumber(); });
		readItems<FeedbackPs, RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstr>>(
			packet, readTst<RTC::RTCP::Tstr>);
		readItems<FeedbackPs, RTC::RTCP::FeedbackPsTstItem<RTC::RTCP::Tstn>>(
			packet, readTst<RTC::RTCP::Tstn>);
		readItems<FeedbackPs, RTC::RTCP::FeedbackPsVbcmItem>(
			packet,
			[](const auto& item)
			{
				uint64_t sum = item.GetSsrc() + item.GetSequenceNumber() + item.GetPayloadType();

				for (size_t i = 0u; i < item.GetLength(); ++i)
				{
					sum += item.GetValue()[i];
				}

				return sum;
			});
		readItems<FeedbackPs, RTC::RTCP::FeedbackPsLeiItem>(
			packet, [](const auto& item) { return item.GetSsrc(); });
		readItems<FeedbackRtp, RTC::RTCP::FeedbackRtpNackItem>(
			packet, [](const auto& item) { return item.GetPacketId() + item.GetLostPacketBitmask(); });
		readItems<FeedbackRtp, RTC::RTCP::FeedbackRtpTmmbItem<RTC::RTCP::FeedbackRtpTmmbr>>(
			packet, readTmmb<RTC::RTCP::FeedbackRtpTmmbr>);
		readItems<FeedbackRtp, RTC::RTCP::FeedbackRtpTmmbItem<RTC::RTCP::FeedbackRtpTmmbn>>(
			packet, readTmmb<RTC::RTCP::FeedbackRtpTmmbn>);
		readItems<FeedbackRtp, RTC::RTCP::FeedbackRtpTlleiItem>(
			packet, [](const auto& item) { return item.GetPacketId() + item.GetLostPacketBitmask(); });
		readItems<FeedbackRtp, RTC::RTCP::FeedbackRtpEcnItem>(
			packet,
			[](const auto& item)
			{
				return uint64_t { item.GetSequenceNumber() } + item.GetEct0Counter() +
							 item.GetEct1Counter() + item.GetEcnCeCounter() + item.GetNotEctCounter() +
							 item.GetLostPackets() + item.GetDuplicatedPackets();
			});
	}

	void readTransportFeedback(const RTC::RTCP::FeedbackRtpTransportPacket& feedback)
	{
		const auto results = feedback.GetPacketResults();
		size_t received { 0u };

		// One result per status, numbered on from the base.
		check(results.size() == feedback.GetPacketStatusCount());

		for (size_t i = 0u; i < results.size(); ++i)
		{
			check(
				results[i].sequenceNumber == static_cast<uint16_t>(feedback.GetBaseSequenceNumber() + i));
			received += results[i].received;
			sink = sink + static_cast<uint64_t>(results[i].receivedAtMs);
		}

		// Nothing received is all lost.
		check(results.empty() || received != 0u || feedback.GetPacketFractionLost() == 255u);
		sink = sink + feedback.GetReferenceTime() + feedback.GetFeedbackPacketCount();
	}

	// Reads what only the concrete classes tell.
	void readAccessors(const RTC::RTCP::Packet& packet)
	{
		if (const auto* feedback = dynamic_cast<const RTC::RTCP::FeedbackRtpTransportPacket*>(&packet))
		{
			readTransportFeedback(*feedback);
		}
		else if (const auto* remb = dynamic_cast<const RTC::RTCP::FeedbackPsRembPacket*>(&packet))
		{
			sink = sink + remb->GetBitrate() + remb->GetSsrcs().size();
		}
		else if (const auto* afb = dynamic_cast<const RTC::RTCP::FeedbackPsAfbPacket*>(&packet))
		{
			for (size_t i = 0u; i < afb->GetFciSize(); ++i)
			{
				sink = sink + afb->GetFci()[i];
			}
		}
		else if (
			const auto* rtpfb =
				dynamic_cast<const RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>*>(&packet))
		{
			sink = sink + rtpfb->GetSenderSsrc() + rtpfb->GetMediaSsrc();
		}
		else if (
			const auto* psfb =
				dynamic_cast<const RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackPs>*>(&packet))
		{
			sink = sink + psfb->GetSenderSsrc() + psfb->GetMediaSsrc();
		}

		readFeedbackItems(packet);
	}

	// Every packet of the list: its accessors, Dump, and serialization, whose
	// bytes must walk again to one packet of the same type and size.
	void exerciseCompound(const uint8_t* data, size_t size)
	{
		RTC::RTCP::Packet* packet = RTC::RTCP::Packet::Parse(data, size);

		while (packet)
		{
			const std::unique_ptr<RTC::RTCP::Packet> current(packet);

			packet = current->GetNext();

			// Parsed packets point into the datagram.
			check(current->GetData() >= data && current->GetData() < data + size);

			readAccessors(*current);
			current->Dump(0);

			const size_t length = serialize(*current);

			// An SR without its sender information writes nothing.
			if (length == 0u)
			{
				continue;
			}

			const auto copy = copySerialized(length);
			const std::unique_ptr<RTC::RTCP::Packet> again(RTC::RTCP::Packet::Parse(copy.get(), length));

			check(again && !again->GetNext());
			check(again->GetType() == current->GetType() && again->GetSize() == length);
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// Debug lines and warnings are formatted too (no sink: nothing is sent).
	Settings::configuration.logLevel = LogLevel::DEBUG;
	Settings::configuration.logTags.rtcp = true;

	exerciseCompound(data, size);

	exercisePacket(RTC::RTCP::SenderReportPacket::Parse(data, size));
	exercisePacket(RTC::RTCP::ReceiverReportPacket::Parse(data, size));
	// The report blocks that follow an SR's sender information.
	exercise(RTC::RTCP::ReceiverReportPacket::Parse(data, size, 28u));
	exercisePacket(RTC::RTCP::SdesPacket::Parse(data, size));
	exercisePacket(RTC::RTCP::ByePacket::Parse(data, size));
	exercisePacket(RTC::RTCP::ExtendedReportPacket::Parse(data, size));
	// The feedback parsers given more bytes than their length fields announce.
	exercisePacket(RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackPs>::Parse(data, size));
	exercisePacket(RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>::Parse(data, size));
	exercisePacket(RTC::RTCP::FeedbackRtpTransportPacket::Parse(data, size));
	exercisePacket(RTC::RTCP::FeedbackPsRembPacket::Parse(data, size));

	exercise(RTC::RTCP::SdesChunk::Parse(data, size));
	exercise(RTC::RTCP::SdesItem::Parse(data, size));
	exercise(RTC::RTCP::ExtendedReportBlock::Parse(data, size));
	exercise(RTC::RTCP::DelaySinceLastRr::SsrcInfo::Parse(data, size));

	return 0;
}
