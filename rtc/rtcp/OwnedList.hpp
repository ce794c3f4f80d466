#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

#include <absl/container/inlined_vector.h>

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	// The parts a packet, chunk or block owns (reports, chunks, items, blocks,
	// sub-blocks), in order. Received packets hold a few, so the first
	// `InlineCount` need no allocation.
	template <typename T, size_t InlineCount = 1u>
	class OwnedList
	{
	public:
		using Items = absl::InlinedVector<T*, InlineCount>;
		using ConstIterator = typename Items::const_iterator;

	public:
		OwnedList() = default;
		~OwnedList()
		{
			for (auto* item : this->items)
			{
				delete item;
			}
		}

		OwnedList(const OwnedList&) = delete;
		OwnedList& operator=(const OwnedList&) = delete;

	public:
		// Takes ownership.
		void Add(T* item) { this->items.push_back(item); }
		// Gives ownership back to the caller. Searches from the end, where the items
		// just added are.
		void Remove(T* item)
		{
			const auto it = std::find(this->items.rbegin(), this->items.rend(), item);

			Assert(it != this->items.rend(), "item not in the list");

			this->items.erase(std::next(it).base());
		}
		size_t Size() const { return this->items.size(); }
		T* operator[](size_t index) const { return this->items[index]; }
		ConstIterator begin() const { return this->items.begin(); }
		ConstIterator end() const { return this->items.end(); }

	private:
		Items items;
	};
} // namespace RTC::RTCP
