#pragma once

#include <cstdint>

namespace RTC::RTP::Codecs
{
	// The picture id of VP8 and VP9 to count with. A 7-bit id is extended to 15
	// bits next to the newest id seen, so that its wrap at 128 reads as progress
	// in the 15-bit comparisons of the picture-id manager and lists, as the wrap
	// of a 15-bit id does.
	class PictureIdUnwrapper
	{
	public:
		uint16_t Input(uint16_t pictureId, bool sevenBits);
		// The next picture id starts a new count (another stream).
		void Reset() { this->newestPictureId = -1; }

	private:
		// Newest input picture id in 15 bits, -1 before the first.
		int32_t newestPictureId { -1 };
	};
} // namespace RTC::RTP::Codecs
