/*
 * Maps each picture id to the 15-bit count one consumer works with, keeping the newest id as the
 * anchor for extending the next 7-bit one.
 */
#include "rtc/rtp/codecs/PictureIdUnwrapper.hpp"

#include "rtc/rtp/SeqManager.hpp"

namespace RTC::RTP::Codecs
{
	namespace
	{
		constexpr int32_t SevenBitMask { 0x7F };
	} // namespace

	uint16_t PictureIdUnwrapper::Input(uint16_t pictureId, bool sevenBits)
	{
		using PictureIds = RTC::SeqManager<uint16_t, 15>;

		uint16_t input = pictureId;

		if (sevenBits && this->newestPictureId != -1)
		{
			// The 15-bit value with these low 7 bits nearest to the newest one.
			const int32_t newest = this->newestPictureId;
			const int32_t candidate = (newest & ~SevenBitMask) | (pictureId & SevenBitMask);
			const int32_t distance = candidate - newest;
			// Example: newest 255, 7-bit id 1 gives candidate 129 and distance -126, so 128 is
			// added and the result is 257.
			const int32_t turn = distance > 64 ? -128 : (distance < -64 ? 128 : 0);

			input = static_cast<uint16_t>((candidate + turn) & PictureIds::MaxValue);
		}

		// A late id is returned but never moves the anchor back.
		if (
			this->newestPictureId == -1 ||
			PictureIds::IsSeqHigherThan(input, static_cast<uint16_t>(this->newestPictureId)))
		{
			this->newestPictureId = input;
		}

		return input;
	}
} // namespace RTC::RTP::Codecs
