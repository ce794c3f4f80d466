#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace RTC::RTP::Codecs
{
	// Where a consumer's forwarded layer changed, by picture id, so that a late
	// packet of an older picture is judged against the layer that was in force
	// when its picture was forwarded.
	class PictureIdList
	{
	public:
		// Entries further than this behind the newest push are forgotten.
		static constexpr uint16_t MaxPictureIdDistance { 1000u };

	public:
		// From `pictureId` on, the layer is `layer`.
		void Push(uint16_t pictureId, int16_t layer);
		// The layer in force at `pictureId`, or -1 when the list cannot tell.
		int16_t GetLayer(uint16_t pictureId) const;
		size_t GetSize() const { return this->layerChanges.size(); }

	private:
		std::deque<std::pair<uint16_t, int16_t>> layerChanges;
	};
} // namespace RTC::RTP::Codecs
