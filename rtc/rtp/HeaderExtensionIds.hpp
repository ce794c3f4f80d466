/*
 * Keeps, for one packet, the extension id that each known extension kind uses, filled in kind by
 * kind through Set. The packet's readers look an id up here, and an id of 0 finds no element.
 */
#pragma once

#include <cstdint>

#include "rtc/rtp/RtpHeaderExtensionUri.hpp"

namespace RTC::RTP
{
	// Which id carries which extension kind in one packet; 0: not in use.
	struct HeaderExtensionIds
	{
		// Sets the id of `type`; types outside the known kinds are ignored.
		void Set(RTC::RtpHeaderExtensionUri::Type type, uint8_t id)
		{
			using Type = RTC::RtpHeaderExtensionUri::Type;

			// Each kind has its own field, so a later Set for the same kind replaces the earlier
			// id. Two kinds may end up with the same id, since nothing here compares them.
			switch (type)
			{
				case Type::MID:
					this->mid = id;
					break;
				case Type::RTP_STREAM_ID:
					this->rid = id;
					break;
				case Type::REPAIRED_RTP_STREAM_ID:
					this->rrid = id;
					break;
				case Type::ABS_SEND_TIME:
					this->absSendTime = id;
					break;
				case Type::TRANSPORT_WIDE_CC_01:
					this->transportWideCc01 = id;
					break;
				case Type::SSRC_AUDIO_LEVEL:
					this->ssrcAudioLevel = id;
					break;
				case Type::DEPENDENCY_DESCRIPTOR:
					this->dependencyDescriptor = id;
					break;
				case Type::VIDEO_ORIENTATION:
					this->videoOrientation = id;
					break;
				case Type::FORWARDED_VIDEO_EXTENSION:
					this->forwardedVideoExtension = id;
					break;
				case Type::ABS_CAPTURE_TIME:
					this->absCaptureTime = id;
					break;
				case Type::PLAYOUT_DELAY:
					this->playoutDelay = id;
					break;
				case Type::QUORVEL_PACKET_ID:
					this->quorvelPacketId = id;
					break;
			}
		}

		// Every field starts at 0, so a default-constructed set, such as the one SetExtensions
		// assigns to clear it, reads every kind as absent.
		uint8_t mid { 0u };
		uint8_t rid { 0u };
		uint8_t rrid { 0u };
		uint8_t absSendTime { 0u };
		uint8_t transportWideCc01 { 0u };
		uint8_t ssrcAudioLevel { 0u };
		uint8_t dependencyDescriptor { 0u };
		uint8_t videoOrientation { 0u };
		uint8_t forwardedVideoExtension { 0u };
		uint8_t absCaptureTime { 0u };
		uint8_t playoutDelay { 0u };
		uint8_t quorvelPacketId { 0u };
	};
} // namespace RTC::RTP
