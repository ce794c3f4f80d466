#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "rtc/rtcp/FeedbackItem.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"
#include "rtc/rtcp/OwnedList.hpp"

namespace RTC::RTCP
{
	// A feedback message whose FCI is a list of items of one layout (RFC 4585
	// section 6.1: NACK, FIR, TMMBR and the like). T is FeedbackPs or
	// FeedbackRtp. Item is a FeedbackItem that provides:
	// - `static constexpr MessageType messageType`: the FMT of a built packet;
	// - `static constexpr size_t MinSize`: the fewest bytes that may hold one;
	// - `static Item* Parse(data, len)`: an item over at most len received bytes,
	//   or null to end the list.
	template <typename T, typename Item>
	class FeedbackItemsPacket : public FeedbackPacket<T>
	{
		static_assert(std::is_base_of_v<FeedbackItem, Item>);

	public:
		using Items = OwnedList<Item>;
		using typename FeedbackPacket<T>::CommonHeader;

	public:
		// Null (with a warning) when shorter than the feedback header. Reads items
		// while the bytes hold one; a packet without items is valid.
		static FeedbackItemsPacket* Parse(const uint8_t* data, size_t len);

	public:
		FeedbackItemsPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
				: FeedbackPacket<T>(Item::messageType, senderSsrc, mediaSsrc)
		{
		}

	public:
		// Takes ownership.
		void AddItem(Item* item) { this->items.Add(item); }
		typename Items::ConstIterator Begin() const { return this->items.begin(); }
		typename Items::ConstIterator End() const { return this->items.end(); }

		// Packet.
		void Dump(int indentation = 0) const override;
		size_t Serialize(uint8_t* buffer) override;
		size_t GetSize() const override;

	private:
		explicit FeedbackItemsPacket(CommonHeader* commonHeader) : FeedbackPacket<T>(commonHeader) {}

	private:
		Items items;
	};

	template <typename Item>
	using FeedbackPsItemsPacket = FeedbackItemsPacket<FeedbackPs, Item>;

	template <typename Item>
	using FeedbackRtpItemsPacket = FeedbackItemsPacket<FeedbackRtp, Item>;
} // namespace RTC::RTCP
