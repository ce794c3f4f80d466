// Turns a filled RtpPacket record into one dump line and then resets the fields that belong to the
// sending side. One record can therefore describe a received packet and then each of its sends or
// discards in turn.
#define QV_CLASS "RTC::RtcLogger"

#include "rtc/routing/RtcLogger.hpp"

#include <cinttypes>
#include <string>

#include "worker/Logger.hpp"

namespace RTC
{
	// clang-format off
	const absl::flat_hash_map<RtcLogger::RtpPacket::DiscardReason, std::string>
		RtcLogger::RtpPacket::DiscardReason2String =
	{
		{ DiscardReason::NONE,                                    "None"                               },
		{ DiscardReason::PRODUCER_NOT_FOUND,                      "ProducerNotFound"                   },
		{ DiscardReason::RECV_RTP_STREAM_NOT_FOUND,               "RecvRtpStreamNotFound"              },
		{ DiscardReason::RECV_RTP_STREAM_DISCARDED,               "RecvRtpStreamDiscarded"             },
		{ DiscardReason::RECV_RTP_RTX_STREAM_DISCARDED,           "RecvRtpRtxStreamDiscarded"          },
		{ DiscardReason::CONSUMER_INACTIVE,                       "ConsumerInactive"                   },
		{ DiscardReason::INVALID_TARGET_LAYER,                    "InvalidTargetLayer"                 },
		{ DiscardReason::UNSUPPORTED_PAYLOAD_TYPE,                "UnsupportedPayloadType"             },
		{ DiscardReason::NOT_A_KEYFRAME,                          "NotAKeyframe"                       },
		{ DiscardReason::EMPTY_PAYLOAD,                           "EmptyPayload"                       },
		{ DiscardReason::SPATIAL_LAYER_MISMATCH,                  "SpatialLayerMismatch"               },
		{ DiscardReason::PACKET_PREVIOUS_TO_SPATIAL_LAYER_SWITCH, "PacketPreviousToSpatialLayerSwitch" },
		{ DiscardReason::DROPPED_BY_CODEC,                        "DroppedByCodec"                     },
		{ DiscardReason::TOO_HIGH_TIMESTAMP_EXTRA_NEEDED,         "TooHighTimestampExtraNeeded"        },
		{ DiscardReason::SEND_RTP_STREAM_DISCARDED,               "SendRtpStreamDiscarded"             }
	};
	// clang-format on

	void RtcLogger::RtpPacket::Sent()
	{
		// With discarded false the line still prints discardReason, which the last Clear left at
		// NONE.
		this->discarded = false;

		// Log must come before Clear, which wipes the send-side fields Log prints.
		Log();
		Clear();
	}

	void RtcLogger::RtpPacket::Discarded(DiscardReason reason)
	{
		this->discarded = true;
		this->discardReason = reason;

		Log();
		Clear();
	}

	void RtcLogger::RtpPacket::Clear()
	{
		this->sendTransportId.clear();
		this->routerId.clear();
		this->producerId.clear();
		// Numbers go back to 0 and still print: only the string fields drop out of the line when
		// empty.
		this->sendSeqNumber = 0u;
		this->discarded = false;
		this->discardReason = DiscardReason::NONE;
	}

	void RtcLogger::RtpPacket::Log() const
	{
		// Looked up first: an unknown reason writes nothing.
		const std::string& reason = DiscardReason2String.at(this->discardReason);
		// The opening brace makes the size 1, so member tells the first field (size 1, no comma)
		// from every later one (size above 1, comma first).
		std::string line { "{" };

		const auto member = [&line](const char* key, const std::string& value)
		{
			if (line.size() > 1u)
			{
				line += ", ";
			}

			line += '"';
			line += key;
			line += "\": ";
			line += value;
		};
		// Empty ids are left out entirely, so after Clear a line shows no sendTransportId,
		// routerId or producerId unless they were filled again.
		const auto quoted = [&member](const char* key, const std::string& value)
		{
			if (!value.empty())
			{
				member(key, "\"" + value + "\"");
			}
		};

		member("timestamp", std::to_string(this->timestamp));
		quoted("recvTransportId", this->recvTransportId);
		quoted("sendTransportId", this->sendTransportId);
		quoted("routerId", this->routerId);
		quoted("producerId", this->producerId);
		quoted("consumerId", this->consumerId);
		member("recvRtpTimestamp", std::to_string(this->recvRtpTimestamp));
		member("sendRtpTimestamp", std::to_string(this->sendRtpTimestamp));
		member("recvSeqNumber", std::to_string(this->recvSeqNumber));
		member("sendSeqNumber", std::to_string(this->sendSeqNumber));
		member("discarded", this->discarded ? "true" : "false");
		// Single quotes here, unlike the double quotes of quoted, so the line is not strict JSON.
		member("discardReason", "'" + reason + "'");
		line += "}";

		// The line goes in as the argument of a fixed %s format, so % signs inside ids cannot act
		// as format directives.
		LogDump(0, "%s", line.c_str());
	}
} // namespace RTC
