// The per-packet trace record and its one-line format.

#include "rtc/routing/RtcLogger.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"

using DiscardReason = RTC::RtcLogger::RtpPacket::DiscardReason;

TEST(RtcLogger, LinesAndClearing)
{
	// Dump lines are written whatever the level.
	SettingsGuard settings;
	// The level is set to NONE to show that dump lines are still written when logging is off; the
	// guard restores the settings when the test ends.
	Settings::configuration.logLevel = LogLevel::NONE;
	TestLogSink sink;
	RTC::RtcLogger::RtpPacket record;

	record.timestamp = 1234u;
	record.recvRtpTimestamp = 90000u;
	record.sendRtpTimestamp = 90010u;
	record.recvSeqNumber = 7u;
	record.sendSeqNumber = 8u;
	// Discarded() writes the first expected line. It shows that empty string ids are left out and
	// that the reason appears in single quotes.
	record.Discarded(DiscardReason::UNSUPPORTED_PAYLOAD_TYPE);

	record.recvTransportId = "t1";
	record.sendTransportId = "t2";
	record.routerId = "r1";
	record.producerId = "p1";
	record.consumerId = "c1";
	// The send sequence number changes between the two writes, and the second line shows 9. The
	// first write therefore did not reset the fields set before it.
	record.sendSeqNumber = 9u;
	// Sent() writes the second line with every id set, with "discarded" false and reason 'None',
	// although Discarded() came before it.
	record.Sent();

	// What belongs to the received packet stays.
	record.Sent();

	// The third line shows what the second Sent() cleared: sendTransportId, routerId and
	// producerId are gone and sendSeqNumber is 0. recvTransportId, consumerId, timestamp, both RTP
	// timestamps and recvSeqNumber remain.
	EXPECT_EQ(
		sink.lines,
		(std::vector<std::string> {
			"X{\"timestamp\": 1234, \"recvRtpTimestamp\": 90000, \"sendRtpTimestamp\": 90010, "
			"\"recvSeqNumber\": 7, \"sendSeqNumber\": 8, \"discarded\": true, \"discardReason\": "
			"'UnsupportedPayloadType'}",
			"X{\"timestamp\": 1234, \"recvTransportId\": \"t1\", \"sendTransportId\": \"t2\", "
			"\"routerId\": \"r1\", \"producerId\": \"p1\", \"consumerId\": \"c1\", \"recvRtpTimestamp\": "
			"90000, \"sendRtpTimestamp\": 90010, \"recvSeqNumber\": 7, \"sendSeqNumber\": 9, "
			"\"discarded\": false, \"discardReason\": 'None'}",
			"X{\"timestamp\": 1234, \"recvTransportId\": \"t1\", \"consumerId\": \"c1\", "
			"\"recvRtpTimestamp\": 90000, \"sendRtpTimestamp\": 90010, \"recvSeqNumber\": 7, "
			"\"sendSeqNumber\": 0, \"discarded\": false, \"discardReason\": 'None'}" }));
}

TEST(RtcLogger, EveryReasonHasItsName)
{
	const std::vector<std::string> names { "None",
																				 "ProducerNotFound",
																				 "RecvRtpStreamNotFound",
																				 "RecvRtpStreamDiscarded",
																				 "RecvRtpRtxStreamDiscarded",
																				 "ConsumerInactive",
																				 "InvalidTargetLayer",
																				 "UnsupportedPayloadType",
																				 "NotAKeyframe",
																				 "EmptyPayload",
																				 "SpatialLayerMismatch",
																				 "PacketPreviousToSpatialLayerSwitch",
																				 "DroppedByCodec",
																				 "TooHighTimestampExtraNeeded",
																				 "SendRtpStreamDiscarded" };

	// The table must have exactly 15 entries, so the loop below checks that enum values 0 to 14
	// each map to the name at the same position.
	ASSERT_EQ(RTC::RtcLogger::RtpPacket::DiscardReason2String.size(), names.size());

	for (size_t value = 0u; value < names.size(); ++value)
	{
		EXPECT_EQ(
			RTC::RtcLogger::RtpPacket::DiscardReason2String.at(static_cast<DiscardReason>(value)),
			names[value]);
	}

	// A value outside the table has no name and writes nothing.
	TestLogSink sink;
	RTC::RtcLogger::RtpPacket record;

	// 15 is one past the last value checked above, so at() on the table finds no entry.
	record.discardReason = static_cast<DiscardReason>(15);

	// Log() throws before writing anything, so the sink stays empty.
	EXPECT_THROW(record.Log(), std::out_of_range);
	EXPECT_TRUE(sink.lines.empty());
}
