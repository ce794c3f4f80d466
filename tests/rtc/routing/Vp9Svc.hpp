#pragma once

// VP9 pictures of a three-spatial-layer stream in flexible mode, one packet
// per layer frame, for the SVC consumer tests. The payload after the
// descriptor names the frame's layers: 0xA0 | spatial, 0xB0 | temporal.

#include <cstdint>
#include <vector>

namespace Vp9Svc
{
	using Bytes = std::vector<uint8_t>;

	// One layer frame of a VP9 picture in flexible mode, in one packet.
	struct Vp9Frame
	{
		uint8_t spatial;
		uint8_t temporal;
		// Inter-picture predicted (not part of a key picture).
		bool p;
		// Depends on the spatial layer below (full SVC).
		bool d;
		// Switching-up point.
		bool u;

		Bytes Payload(uint16_t pictureId) const
		{
			// I, P, L, F, B and E.
			const uint8_t byte0 = 0x80 | (this->p ? 0x40 : 0x00) | 0x20 | 0x10 | 0x08 | 0x04;
			Bytes bytes { byte0, static_cast<uint8_t>(0x80 | ((pictureId >> 8) & 0x7F)),
										static_cast<uint8_t>(pictureId) };

			bytes.push_back(static_cast<uint8_t>(
				(this->temporal << 5) | (this->u ? 0x10 : 0x00) | (this->spatial << 1) |
				(this->d ? 1 : 0)));

			// One reference: the previous picture.
			if (this->p)
			{
				bytes.push_back(0x02);
			}

			bytes.push_back(0xA0 | this->spatial);
			bytes.push_back(0xB0 | this->temporal);

			return bytes;
		}
	};

	// The layer frames of one picture of a three-spatial-layer stream.
	inline std::vector<Vp9Frame> Vp9Picture(bool key, uint8_t temporal, bool ksvc = false)
	{
		std::vector<Vp9Frame> frames;

		for (uint8_t spatial = 0; spatial < 3; ++spatial)
		{
			// K-SVC: only the key picture predicts between spatial layers.
			const bool d = spatial > 0 && (key || !ksvc);

			frames.push_back({ spatial, temporal, !key, d, temporal > 0 });
		}

		return frames;
	}
} // namespace Vp9Svc
