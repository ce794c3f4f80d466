// Holds the parse, dump, serialize and size code shared by every feedback message whose FCI is a
// run of same-layout items, for both PS and RTP feedback. A parsed packet reads items from the
// bytes after the feedback header and owns them, while a built packet gets them through AddItem.
// GetSize and Serialize both walk the item list after the feedback header, so their byte counts
// match.
#define QV_CLASS "RTC::RTCP::FeedbackItemsPacket"

#include "rtc/rtcp/FeedbackItemsPacket.hpp"

#include "rtc/rtcp/FeedbackPsFirItem.hpp"
#include "rtc/rtcp/FeedbackPsLeiItem.hpp"
#include "rtc/rtcp/FeedbackPsRpsiItem.hpp"
#include "rtc/rtcp/FeedbackPsSliItem.hpp"
#include "rtc/rtcp/FeedbackPsTstItem.hpp"
#include "rtc/rtcp/FeedbackPsVbcmItem.hpp"
#include "rtc/rtcp/FeedbackRtpEcnItem.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtcp/FeedbackRtpTlleiItem.hpp"
#include "rtc/rtcp/FeedbackRtpTmmbItem.hpp"
#include "worker/Logger.hpp"

// The items packets of both feedback kinds share the code below; their warnings
// are labelled with the kind, T, the template parameter where they are written.
// Redefined after the includes, so that no header's code sees it.
#undef QV_CLASS
#define QV_CLASS T::logClass

namespace RTC::RTCP
{
	template <typename T, typename Item>
	FeedbackItemsPacket<T, Item>* FeedbackItemsPacket<T, Item>::Parse(const uint8_t* data, size_t len)
	{
		if (len < FeedbackPacket<T>::HeaderSize)
		{
			LogWarnTag(rtcp, "not enough space for Feedback packet, discarded");

			return nullptr;
		}

		auto* packet = new FeedbackItemsPacket(Packet::HeaderAt(data));

		// Another item is read while at least Item::MinSize bytes remain. Each item's own size,
		// which may exceed MinSize, moves position on.
		for (size_t position = FeedbackPacket<T>::HeaderSize; len - position >= Item::MinSize;)
		{
			auto* item = Item::Parse(data + position, len - position);

			// A null from Item::Parse ends the list, and the packet keeps the items read so far.
			if (!item)
			{
				break;
			}

			packet->AddItem(item);
			position += item->GetSize();
		}

		return packet;
	}

	template <typename T, typename Item>
	void FeedbackItemsPacket<T, Item>::Dump(int indentation) const
	{
		const auto& name = FeedbackPacket<T>::MessageTypeToString(this->GetMessageType());

		LogDump(indentation, "<%s>", name.c_str());
		// The base prints the SSRCs and size between the tags.
		FeedbackPacket<T>::Dump(indentation);

		for (const auto* item : this->items)
		{
			item->Dump(indentation + 1);
		}

		LogDump(indentation, "</%s>", name.c_str());
	}

	template <typename T, typename Item>
	size_t FeedbackItemsPacket<T, Item>::Serialize(uint8_t* buffer)
	{
		size_t offset = FeedbackPacket<T>::Serialize(buffer);

		for (const auto* item : this->items)
		{
			offset += item->Serialize(buffer + offset);
		}

		return offset;
	}

	template <typename T, typename Item>
	size_t FeedbackItemsPacket<T, Item>::GetSize() const
	{
		size_t size { FeedbackPacket<T>::HeaderSize };

		for (const auto* item : this->items)
		{
			size += item->GetSize();
		}

		return size;
	}

	// These explicit instantiations are the only pairs that get code from this file.
	// FeedbackPacket's parsers depend on them, and any new item type needs a line here.
	template class FeedbackItemsPacket<FeedbackPs, FeedbackPsSliItem>;
	template class FeedbackItemsPacket<FeedbackPs, FeedbackPsRpsiItem>;
	template class FeedbackItemsPacket<FeedbackPs, FeedbackPsFirItem>;
	template class FeedbackItemsPacket<FeedbackPs, FeedbackPsTstItem<Tstr>>;
	template class FeedbackItemsPacket<FeedbackPs, FeedbackPsTstItem<Tstn>>;
	template class FeedbackItemsPacket<FeedbackPs, FeedbackPsVbcmItem>;
	template class FeedbackItemsPacket<FeedbackPs, FeedbackPsLeiItem>;
	template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpNackItem>;
	template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpTmmbItem<FeedbackRtpTmmbr>>;
	template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpTmmbItem<FeedbackRtpTmmbn>>;
	template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpTlleiItem>;
	template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpEcnItem>;
} // namespace RTC::RTCP
