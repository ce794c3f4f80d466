#include "rtc/rtp/codecs/PictureIdList.hpp"

#include "rtc/rtp/SeqManager.hpp"

namespace RTC::RTP::Codecs
{
	namespace
	{
		// Distance from an older picture id to a newer one in the 15-bit space;
		// the same id counts as a full turn away.
		uint16_t Distance(uint16_t from, uint16_t to)
		{
			return to > from ? static_cast<uint16_t>(to - from)
											 : static_cast<uint16_t>(to + 32767u - from);
		}
	} // namespace

	void PictureIdList::Push(uint16_t pictureId, int16_t layer)
	{
		while (!this->layerChanges.empty() &&
					 Distance(this->layerChanges.front().first, pictureId) > MaxPictureIdDistance)
		{
			this->layerChanges.pop_front();
		}

		this->layerChanges.emplace_back(pictureId, layer);
	}

	int16_t PictureIdList::GetLayer(uint16_t pictureId) const
	{
		for (size_t i { 1u }; i < this->layerChanges.size(); ++i)
		{
			if (RTC::SeqManager<uint16_t, 15>::IsSeqHigherThan(this->layerChanges[i].first, pictureId))
			{
				return this->layerChanges[i - 1u].second;
			}
		}

		return -1;
	}
} // namespace RTC::RTP::Codecs
