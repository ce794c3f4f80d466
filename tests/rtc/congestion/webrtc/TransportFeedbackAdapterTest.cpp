/*
 * Drives TransportFeedbackAdapter the way the transport controller does. Packets are registered
 * with AddPacket and marked sent with ProcessSentPacket. They are then matched against
 * transport-wide feedback, either built by WireFeedback or produced by a real
 * TransportCongestionControlServer. The tests check how 16-bit sequence numbers and 24-bit
 * reference times unwrap, how received, lost and unknown numbers are reported, and how
 * acknowledged data leaves the in-flight count. They also cover duplicate sends, untracked bytes
 * and the purging of old history. Sender holds one adapter per case and the result of its latest
 * send, so each case starts from an empty history.
 */
#include "rtc/congestion/webrtc/TransportFeedbackAdapter.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/TransportCongestionControlServer.hpp"
#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/congestion/FeedbackHelpers.hpp"
#include "tests/rtc/congestion/FieldTrialGuard.hpp"
#include "tests/rtc/congestion/ServerHelpers.hpp"

namespace
{
	using FeedbackHelpers::WireFeedback;
	using webrtc::Timestamp;

	// Size of every registered packet unless a test passes another, so in-flight bytes equal the
	// packet count times 100.
	constexpr size_t PacketBytes { 100u };
	// Milliseconds per unit of the feedback's reference time; each unit step moves arrivals by 64
	// ms.
	constexpr uint64_t ReferenceUnitMs { 64u };

	// The adapter as the transport controller drives it: registration at
	// `atMs`, then the send at the same time.
	class Sender
	{
	public:
		// Registers and sends at the same time. It keeps the adapter's answer to the send so a
		// test can read data in flight and the unwrapped number.
		void Send(uint16_t wideSeq, int64_t atMs, size_t bytes = PacketBytes)
		{
			Register(wideSeq, atMs, bytes);
			this->lastSent = this->adapter.ProcessSentPacket(rtc::SentPacket(wideSeq, atMs));
		}

		// Fills only the fields the tests depend on, with the RTP number mirroring the wide
		// number. A packet registered this way stays out of flight until it is marked sent.
		void Register(uint16_t wideSeq, int64_t atMs, size_t bytes = PacketBytes)
		{
			webrtc::RtpPacketSendInfo info;

			info.transport_sequence_number = wideSeq;
			info.ssrc = 0x22222222u;
			info.rtp_sequence_number = wideSeq;
			info.has_rtp_sequence_number = true;
			info.length = bytes;
			this->adapter.AddPacket(info, 0u, Timestamp::Millis(atMs));
		}

		// The default local receive time of 500000 ms becomes feedback_time in the result.
		std::optional<webrtc::TransportPacketsFeedback>
		Feedback(const RTC::RTCP::FeedbackRtpTransportPacket& feedback, int64_t atMs = 500000)
		{
			return this->adapter.ProcessTransportFeedback(feedback, Timestamp::Millis(atMs));
		}

		int64_t InFlight() const { return this->adapter.GetOutstandingData().bytes(); }

	public:
		webrtc::TransportFeedbackAdapter adapter;
		std::optional<webrtc::SentPacket> lastSent;
	};

	// Receive time (ms) of the one result with this unwrapped number.
	int64_t ReceivedAtMs(const webrtc::TransportPacketsFeedback& feedback, int64_t sequence)
	{
		for (const auto& result : feedback.packet_feedbacks)
		{
			if (result.sent_packet.sequence_number == sequence)
			{
				EXPECT_TRUE(result.receive_time.IsFinite());

				return result.receive_time.ms();
			}
		}

		ADD_FAILURE() << "no result for " << sequence;

		return 0;
	}
} // namespace

TEST(CongestionTransportFeedbackAdapter, ReferenceTimeStepsAdvanceArrivalsBy64Ms)
{
	const struct
	{
		uint32_t first;
		uint32_t second;
	} steps[] = {
		{ 100u, 101u },
		// The 24-bit field wraps forwards, not 2^30 ms back.
		{ 16777215u, 0u },
		// Half way: a parser reads the second one as negative.
		{ 8388607u, 8388608u },
	};

	// Each step gets a new Sender, so the first feedback always anchors a fresh time line.
	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.first);

		Sender sender;

		sender.Send(1u, 10000);
		sender.Send(2u, 10064);

		// Each packet arrives exactly at its feedback's reference time.
		const WireFeedback first(
			1u, step.first * ReferenceUnitMs, { { 1u, step.first * ReferenceUnitMs } });
		const WireFeedback second(
			2u, step.second * ReferenceUnitMs, { { 2u, step.second * ReferenceUnitMs } });

		// The local receive times differ by 100 ms, but the second arrival is placed 64 ms after
		// the first. It follows the reference time step, not the local clock.
		const auto one = sender.Feedback(*first, 20000);
		const auto two = sender.Feedback(*second, 20100);

		ASSERT_TRUE(one && two);
		// The first feedback anchors the time line at its local receive time.
		EXPECT_EQ(ReceivedAtMs(*one, 1), 20000);
		EXPECT_EQ(ReceivedAtMs(*two, 2), 20064);
	}
}

TEST(CongestionTransportFeedbackAdapter, NumbersTheHistoryDoesNotKnowAreSendless)
{
	Sender sender;

	// Only 50 is in the history. Sendless results keep the report's order, so index 0 is the lost
	// 48 and index 1 is 49.
	sender.Send(50u, 1000);

	// 48 lost, 49 received, 50 received: only 50 was ever sent.
	const WireFeedback feedback(48u, 6400u, { { 49u, 6400u }, { 50u, 6410u } });
	const auto result = sender.Feedback(*feedback);

	ASSERT_TRUE(result);
	ASSERT_EQ(result->packet_feedbacks.size(), 1u);
	EXPECT_EQ(result->packet_feedbacks[0].sent_packet.sequence_number, 50);
	ASSERT_EQ(result->sendless_arrival_times.size(), 2u);
	EXPECT_TRUE(result->sendless_arrival_times[0].IsPlusInfinity());
	EXPECT_TRUE(result->sendless_arrival_times[1].IsFinite());
	EXPECT_EQ(
		result->packet_feedbacks[0].receive_time - result->sendless_arrival_times[1],
		webrtc::TimeDelta::Millis(10));
}

TEST(CongestionTransportFeedbackAdapter, OneEntryPerStatusUpToTheLastReceived)
{
	Sender sender;

	// Sent at 1010 to 1014 ms, so each send time is 1000 plus its number.
	for (uint16_t seq = 10u; seq <= 14u; ++seq)
	{
		sender.Send(seq, 1000 + seq);
	}

	// Statuses for 10 to 14 (a two-bit vector: received, lost, received, lost,
	// lost), deltas 8 and 12 (2 ms and 3 ms).
	const WireFeedback feedback({ 0x8F, 0xCD, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
																0x11, 0x11, 0x11, 0x11, 0x00, 0x0A, 0x00, 0x05,
																0x00, 0x00, 0x64, 0x01, 0xD1, 0x00, 0x08, 0x0C });
	const auto result = sender.Feedback(*feedback);

	ASSERT_TRUE(result);
	ASSERT_EQ(result->packet_feedbacks.size(), 3u);
	EXPECT_EQ(result->packet_feedbacks[0].sent_packet.sequence_number, 10);
	EXPECT_TRUE(result->packet_feedbacks[0].IsReceived());
	EXPECT_EQ(result->packet_feedbacks[1].sent_packet.sequence_number, 11);
	EXPECT_FALSE(result->packet_feedbacks[1].IsReceived());
	EXPECT_EQ(result->packet_feedbacks[2].sent_packet.sequence_number, 12);
	EXPECT_EQ(
		result->packet_feedbacks[2].receive_time - result->packet_feedbacks[0].receive_time,
		webrtc::TimeDelta::Millis(3));
	// The adapter's stored feedback vector holds the same three entries as the result.
	EXPECT_EQ(sender.adapter.GetTransportFeedbackVector().size(), 3u);
	EXPECT_TRUE(result->sendless_arrival_times.empty());

	// 13 and 14 stay in flight; the lost 11 is still matched by a later report.
	EXPECT_EQ(sender.InFlight(), 2 * static_cast<int64_t>(PacketBytes));

	// A later report for 11 still finds its history entry, with send time 1000 + 11 = 1011.
	const WireFeedback later(11u, 6400u, { { 11u, 6400u } });
	const auto again = sender.Feedback(*later);

	ASSERT_TRUE(again);
	ASSERT_EQ(again->packet_feedbacks.size(), 1u);
	EXPECT_TRUE(again->packet_feedbacks[0].IsReceived());
	EXPECT_EQ(again->packet_feedbacks[0].sent_packet.send_time, Timestamp::Millis(1011));
}

TEST(CongestionTransportFeedbackAdapter, NegativeDeltaMovesTheArrivalBack)
{
	Sender sender;

	sender.Send(1u, 1000);
	sender.Send(2u, 1001);

	// The second arrival is 1 ms before the first: a delta of -4.
	const WireFeedback feedback(1u, 1024u, { { 1u, 1030u }, { 2u, 1029u } });
	const auto result = sender.Feedback(*feedback);

	ASSERT_TRUE(result);
	EXPECT_EQ(ReceivedAtMs(*result, 2) - ReceivedAtMs(*result, 1), -1);
}

TEST(CongestionTransportFeedbackAdapter, AcknowledgedRangeLeavesFlight)
{
	Sender sender;

	// Packets 495 to 505 make eleven packets, so 1100 bytes are in flight after the last send.
	for (uint16_t seq = 495u; seq <= 505u; ++seq)
	{
		sender.Send(seq, 1000 + seq);
	}

	ASSERT_TRUE(sender.lastSent);
	EXPECT_EQ(sender.lastSent->data_in_flight.bytes(), 11 * static_cast<int64_t>(PacketBytes));
	EXPECT_EQ(sender.lastSent->sequence_number, 505);

	// 498 received, 499 lost, 500 received: 500 and everything before it,
	// reported or not, are out of flight.
	const WireFeedback feedback(498u, 6400u, { { 498u, 6400u }, { 500u, 6402u } });
	// Acknowledging 500 removes 495 to 500, six packets, which leaves 501 to 505 = 500 bytes. Only
	// the reported 498 to 500 produce entries.
	const auto result = sender.Feedback(*feedback);

	ASSERT_TRUE(result);
	EXPECT_EQ(result->prior_in_flight.bytes(), 11 * static_cast<int64_t>(PacketBytes));
	EXPECT_EQ(result->data_in_flight.bytes(), 5 * static_cast<int64_t>(PacketBytes));
	EXPECT_EQ(sender.InFlight(), 5 * static_cast<int64_t>(PacketBytes));
	ASSERT_EQ(result->packet_feedbacks.size(), 3u);
	EXPECT_EQ(result->feedback_time, Timestamp::Millis(500000));
}

TEST(CongestionTransportFeedbackAdapter, SequenceNumbersUnwrapAcross65535)
{
	Sender sender;

	// The wide numbers wrap from 65535 to 0 between the second and third sends.
	sender.Send(65534u, 1000);
	sender.Send(65535u, 1001);
	sender.Send(0u, 1002);
	sender.Send(1u, 1003);

	const WireFeedback feedback(
		65534u, 6400u, { { 65534u, 6400u }, { 65535u, 6401u }, { 0u, 6402u }, { 1u, 6403u } });
	const auto result = sender.Feedback(*feedback);

	ASSERT_TRUE(result);
	ASSERT_EQ(result->packet_feedbacks.size(), 4u);

	// Unwrapped numbers continue past the wrap: 65534, 65535, 65536, 65537.
	int64_t expected { 65534 };

	for (const auto& packet : result->packet_feedbacks)
	{
		EXPECT_EQ(packet.sent_packet.sequence_number, expected++);
	}

	// All four packets are acknowledged, so nothing is left in flight.
	EXPECT_EQ(sender.InFlight(), 0);
}

TEST(CongestionTransportFeedbackAdapter, SecondSendOfAPacketReportsNothing)
{
	{
		Sender sender;

		sender.Send(7u, 1000);
		ASSERT_TRUE(sender.lastSent);
		// By default a second send of 7 gives no result.
		EXPECT_FALSE(sender.adapter.ProcessSentPacket(rtc::SentPacket(7, 1001)));
		// An unknown number reports nothing either.
		EXPECT_FALSE(sender.adapter.ProcessSentPacket(rtc::SentPacket(8, 1001)));
	}
	{
		const FieldTrialGuard trials("WebRTC-TransportFeedbackAdapter-AllowDuplicates/Enabled/");
		Sender sender;

		sender.Send(7u, 1000);

		// With the trial, the duplicate send yields a result carrying the new send time.
		const auto duplicate = sender.adapter.ProcessSentPacket(rtc::SentPacket(7, 1001));

		ASSERT_TRUE(duplicate);
		EXPECT_EQ(duplicate->send_time, Timestamp::Millis(1001));
		// Its bytes count once.
		EXPECT_EQ(sender.InFlight(), static_cast<int64_t>(PacketBytes));
	}
}

TEST(CongestionTransportFeedbackAdapter, UntrackedBytesGoWithTheNextSentPacket)
{
	Sender sender;
	rtc::PacketInfo info;

	info.included_in_allocation = true;
	info.packet_size_bytes = 300u;

	// A negative number marks a packet the adapter does not track. Its 300 bytes give no result
	// here but are carried into the next tracked send.
	EXPECT_FALSE(sender.adapter.ProcessSentPacket(rtc::SentPacket(-1, 999, info)));

	sender.Send(1u, 1000);

	ASSERT_TRUE(sender.lastSent);
	EXPECT_EQ(sender.lastSent->prior_unacked_data.bytes(), 300);
	EXPECT_EQ(sender.lastSent->size.bytes(), static_cast<int64_t>(PacketBytes));
}

TEST(CongestionTransportFeedbackAdapter, EntriesOlderThan60SecondsArePurged)
{
	Sender sender;

	sender.Send(1u, 1000);
	// Registering purges history older than 60 s before the new packet's time, and 61000 − 1000 is
	// exactly 60 s.
	sender.Register(2u, 61000);
	// Exactly 60 s: kept.
	EXPECT_EQ(sender.InFlight(), static_cast<int64_t>(PacketBytes));

	sender.Register(3u, 61001);
	// At 61001 packet 1 is 60.001 s old, so it is dropped and its bytes leave flight.
	EXPECT_EQ(sender.InFlight(), 0);

	// The purged packet is unknown to feedback now.
	const WireFeedback feedback(1u, 6400u, { { 1u, 6400u }, { 2u, 6401u } });
	const auto result = sender.Feedback(*feedback);

	ASSERT_TRUE(result);
	EXPECT_EQ(result->sendless_arrival_times.size(), 2u);
}

// The receive side's feedback, serialized and parsed, read by the adapter
// while the receiver's clock crosses the halfway point and the end of the
// 24-bit reference time.
// The server's feedback timer lives on a loop.
class CongestionServerFeedbackToAdapter : public LoopTest
{
};

TEST_F(CongestionServerFeedbackToAdapter, AcrossTheReferenceTimeWraps)
{
	// Serializes each RTCP packet the server emits into the shared buffer and parses it back, so
	// the adapter reads the wire format rather than the server's object.
	class ParsingListener : public RTC::TransportCongestionControlServer::Listener
	{
	public:
		void OnTransportCongestionControlServerSendRtcpPacket(
			RTC::TransportCongestionControlServer* /*tccServer*/, RTC::RTCP::Packet* packet) override
		{
			const size_t len = packet->Serialize(RTC::RTCP::SerializationBuffer);

			this->parsed.reset(
				RTC::RTCP::FeedbackRtpTransportPacket::Parse(RTC::RTCP::SerializationBuffer, len));
			ASSERT_NE(this->parsed, nullptr);
		}

		std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket> parsed;
	};

	// At 2^23 a signed 24-bit reading turns negative, and at 2^24 the field wraps to 0.
	for (const uint64_t boundary : { uint64_t { 1u } << 23, uint64_t { 1u } << 24 })
	{
		SCOPED_TRACE(boundary);

		// The receiver's clock, one reference unit before the boundary.
		TestClock clock((boundary - 1u) * ReferenceUnitMs);
		ParsingListener listener;
		RTC::TransportCongestionControlServer server(&listener, RTC::BweType::TRANSPORT_CC, 1292u);
		Sender sender;

		server.TransportConnected();

		for (uint16_t seq = 1u; seq <= 2u; ++seq)
		{
			// Each iteration sends one packet, has the server receive it, and expires the feedback
			// timer once, so every iteration yields its own feedback.
			sender.Send(seq, 1000 + seq);
			server.IncomingPacket(clock.NowMs(), ServerHelpers::RtpPacket::WithWideSeq(seq).Get());
			TestClock::Expire(server.GetFeedbackTimer(), &server);
			ASSERT_NE(listener.parsed, nullptr);

			// The local receive times are 700001 and 700002. The first anchors the time line, and
			// the second arrival lands one reference unit later at 700065, even though the
			// receiver's clock crossed the boundary.
			const auto result = sender.Feedback(*listener.parsed, 700000 + seq);

			ASSERT_TRUE(result);
			EXPECT_EQ(ReceivedAtMs(*result, seq), 700001 + (seq - 1) * ReferenceUnitMs);

			clock.AdvanceMs(ReferenceUnitMs);
		}
	}
}
