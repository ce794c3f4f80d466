#pragma once

#include <cstdint>
#include <string>

#include <absl/container/flat_hash_map.h>

namespace RTC
{
	// Per-packet trace records of the routing path.
	class RtcLogger
	{
	public:
		// Where one RTP packet came from, where it went, and whether and why it
		// was dropped; written as one JSON-like dump line. Whoever fills it owns
		// it; the routing code itself fills none.
		class RtpPacket
		{
		public:
			enum class DiscardReason : uint8_t
			{
				NONE = 0,
				PRODUCER_NOT_FOUND,
				RECV_RTP_STREAM_NOT_FOUND,
				RECV_RTP_STREAM_DISCARDED,
				RECV_RTP_RTX_STREAM_DISCARDED,
				CONSUMER_INACTIVE,
				INVALID_TARGET_LAYER,
				UNSUPPORTED_PAYLOAD_TYPE,
				NOT_A_KEYFRAME,
				EMPTY_PAYLOAD,
				SPATIAL_LAYER_MISMATCH,
				PACKET_PREVIOUS_TO_SPATIAL_LAYER_SWITCH,
				DROPPED_BY_CODEC,
				TOO_HIGH_TIMESTAMP_EXTRA_NEEDED,
				SEND_RTP_STREAM_DISCARDED
			};

			static const absl::flat_hash_map<DiscardReason, std::string> DiscardReason2String;

		public:
			void Sent();
			void Discarded(DiscardReason reason);
			// Keeps what belongs to the received packet (timestamp, receiving
			// transport, consumer, RTP timestamps, received sequence number) for
			// the next line.
			void Clear();
			// Throws std::out_of_range for a reason outside the table.
			void Log() const;

		public:
			uint64_t timestamp { 0u };
			std::string recvTransportId;
			std::string sendTransportId;
			std::string routerId;
			std::string producerId;
			std::string consumerId;
			uint32_t recvRtpTimestamp { 0u };
			uint32_t sendRtpTimestamp { 0u };
			uint16_t recvSeqNumber { 0u };
			uint16_t sendSeqNumber { 0u };
			bool discarded { false };
			DiscardReason discardReason { DiscardReason::NONE };
		};
	};
} // namespace RTC
