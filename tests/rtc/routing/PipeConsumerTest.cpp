// A pipe consumer of a three-encoding VP8 producer fed packets directly, as
// the router feeds it: one outgoing stream per encoding, each starting at its
// own key frame with its own sequence numbers, fixed scores and no score
// events, RTCP for all its streams, NACKs answered by the stream they name,
// and its construction rule.

#include "rtc/routing/PipeConsumer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtp/codecs/VP8.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/RecordingConsumerListener.hpp"
#include "tests/rtc/routing/RoutingHost.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"
#include "worker/QuorvelError.hpp"

namespace
{
	using Bytes = std::vector<uint8_t>;

	// The producer's mapped SSRCs and the consumer's, per encoding.
	const std::vector<uint32_t> MappedSsrcs { 5555u, 5556u, 5557u };
	const std::vector<uint32_t> ConsumerSsrcs { 1111u, 1112u, 1113u };

	const Bytes Vp8KeyFrame { 0x10, 0x00, 0x9D, 0x01, 0x2A };
	const Bytes Vp8DeltaFrame { 0x10, 0x01, 0x00, 0x00, 0x00 };

	ConsumeRequests::Options ThreeEncodings()
	{
		auto options = ConsumeRequests::Vp8();

		options.type = FBS::RtpParameters::Type::PIPE;
		options.ssrc = ConsumerSsrcs[0];
		options.moreSsrcs = { ConsumerSsrcs[1], ConsumerSsrcs[2] };
		options.consumableSsrcs = MappedSsrcs;

		return options;
	}

	class PipeConsumerTest : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			this->routing.emplace();
		}

		void TearDown() override
		{
			this->consumer.reset();
			this->held.clear();
			this->routing.reset();

			LoopTest::TearDown();
		}

		void Make(const ConsumeRequests::Options& options)
		{
			const ConsumeRequests::Request request(options);

			this->consumer = std::make_unique<RTC::PipeConsumer>(
				&this->routing->shared, options.consumerId, options.producerId, &this->transport,
				request.Get());
			this->consumer->ProducerRtpStreamScores(&this->scores);
			this->consumer->TransportConnected();
		}

		// A VP8 packet of encoding `encoding` through the consumer, which must
		// leave it as it found it.
		void Feed(size_t encoding, uint16_t seq, bool keyFrame)
		{
			FeedSsrc(MappedSsrcs.at(encoding), seq, keyFrame);
		}

		void FeedSsrc(uint32_t mappedSsrc, uint16_t seq, bool keyFrame)
		{
			PacketHelpers::Storage storage;
			auto packet = PacketHelpers::Parse(
				storage,
				PacketHelpers::Concat({ PacketHelpers::Header(), keyFrame ? Vp8KeyFrame : Vp8DeltaFrame }));

			ASSERT_NE(packet, nullptr);

			packet->SetSsrc(mappedSsrc);
			packet->SetSequenceNumber(seq);
			packet->SetTimestamp(3000u * seq);
			RTC::RTP::Codecs::VP8::ProcessRtpPacket(packet.get());

			const auto before = PacketHelpers::BytesOf(*packet);
			RTC::RTP::SharedPacket sharedPacket;

			this->consumer->SendRtpPacket(packet.get(), sharedPacket);

			EXPECT_EQ(PacketHelpers::BytesOf(*packet), before) << "packet not restored";

			this->held.push_back(sharedPacket);
		}

		TestClock clock;
		// Made once the loop exists.
		std::optional<RoutingHost> routing;
		RecordingConsumerListener transport;
		std::vector<uint8_t> scores { 10u, 7u, 0u };
		std::unique_ptr<RTC::PipeConsumer> consumer;
		// Keeps stored copies alive as the router's holders do not.
		std::vector<RTC::RTP::SharedPacket> held;
	};
} // namespace

TEST_F(PipeConsumerTest, ConstructionChecks)
{
	using Options = ConsumeRequests::Options;

	const struct
	{
		const char* name;
		void (*change)(Options&);
		const char* error;
	} cases[] = {
		{ "fewer encodings than consumable ones", [](Options& o) { o.moreSsrcs.pop_back(); },
			"number of rtpParameters.encodings and consumableRtpEncodings do not match" },
		{ "more encodings than consumable ones", [](Options& o) { o.consumableSsrcs = { 5555u }; },
			"number of rtpParameters.encodings and consumableRtpEncodings do not match" },
		{ "an encoding without ssrc", [](Options& o) { o.moreSsrcs.back() = 0u; },
			"invalid encoding in rtpParameters (missing ssrc)" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		auto options = ThreeEncodings();

		c.change(options);

		const ConsumeRequests::Request request(options);

		try
		{
			RTC::PipeConsumer refused(
				&this->routing->shared, "c1", "p1", &this->transport, request.Get());
			ADD_FAILURE() << "no error";
		}
		catch (const QuorvelTypeError& error)
		{
			EXPECT_STREQ(error.what(), c.error);
		}
	}

	// Nothing stayed registered: the id is free.
	Make(ThreeEncodings());
	EXPECT_EQ(this->consumer->GetMediaSsrcs(), ConsumerSsrcs);
	EXPECT_EQ(this->consumer->GetRtpStreams().size(), 3u);
	EXPECT_EQ(this->consumer->GetType(), RTC::RtpParameters::Type::PIPE);
}

TEST_F(PipeConsumerTest, EachStreamStartsAtItsOwnKeyFrame)
{
	Make(ThreeEncodings());

	// One key frame request per encoding on connection.
	EXPECT_EQ(this->transport.keyFrameRequests, MappedSsrcs);

	Feed(0, 100, false);
	Feed(1, 200, false);
	Feed(2, 300, false);
	EXPECT_TRUE(this->transport.sent.empty());

	// A key frame on the second encoding releases that one only.
	Feed(1, 201, true);
	Feed(0, 101, false);
	Feed(1, 202, false);

	ASSERT_EQ(this->transport.sent.size(), 2u);
	EXPECT_EQ(this->transport.sent[0].ssrc, ConsumerSsrcs[1]);
	EXPECT_EQ(this->transport.sent[0].payload, Vp8KeyFrame);
	// Timestamps and payloads as the producer sent them.
	EXPECT_EQ(this->transport.sent[0].timestamp, 3000u * 201u);

	Feed(2, 301, true);
	Feed(0, 102, true);
	Feed(0, 103, false);
	Feed(2, 302, false);

	for (size_t i = 0; i < 3; ++i)
	{
		SCOPED_TRACE(i);

		const auto seqs = this->transport.SeqsOf(ConsumerSsrcs[i]);

		ASSERT_EQ(seqs.size(), 2u);
		EXPECT_TRUE(RecordingConsumerListener::Contiguous(seqs));
		EXPECT_GE(seqs.front(), 1001u);
		EXPECT_LE(seqs.front(), 32768u);
	}

	// A producer stream that the consume request left out: not forwarded, and
	// no harm done.
	const size_t sentBefore = this->transport.sent.size();

	FeedSsrc(9999u, 400, true);
	EXPECT_EQ(this->transport.sent.size(), sentBefore);

	// Fixed scores, whatever the producer's; never an event.
	this->consumer->ProducerRtpStreamScore(nullptr, 0u, 10u);
	this->consumer->OnRtpStreamScore(this->consumer->GetRtpStreams()[0], 3u, 10u);

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(this->consumer->FillBufferScore(builder));

	const auto* score =
		flatbuffers::GetRoot<FBS::Consumer::ConsumerScore>(builder.GetBufferPointer());

	EXPECT_EQ(score->score(), 10u);
	EXPECT_EQ(score->producerScore(), 10u);
	EXPECT_EQ(
		std::vector<uint8_t>(score->producerScores()->begin(), score->producerScores()->end()),
		this->scores);
	EXPECT_TRUE(this->routing->Events("c1").empty());

	// Out of the bitrate distribution.
	this->consumer->SetExternallyManagedBitrate();
	EXPECT_EQ(this->consumer->GetBitratePriority(), 0u);
	EXPECT_EQ(this->consumer->IncreaseLayer(1000000u, false), 0u);
	EXPECT_EQ(this->consumer->GetDesiredBitrate(), 0u);
}

TEST_F(PipeConsumerTest, AfterAResumeEveryStreamWaitsAgain)
{
	Make(ThreeEncodings());

	Feed(0, 100, true);
	Feed(1, 200, true);

	this->consumer->ProducerPaused();
	Feed(0, 101, false);
	this->consumer->ProducerResumed();

	// The connection's requests and the resume's.
	EXPECT_EQ(this->transport.keyFrameRequests.size(), 6u);

	// Held, then sent right after the key frame that precedes them.
	Feed(0, 103, false);
	Feed(1, 201, false);
	Feed(0, 102, true);

	const auto seqs = this->transport.SeqsOf(ConsumerSsrcs[0]);

	ASSERT_EQ(seqs.size(), 3u);
	// Re-based at the key frame: one after the other again.
	EXPECT_TRUE(RecordingConsumerListener::Contiguous({ seqs[1], seqs[2] }));
	EXPECT_EQ(this->transport.SeqsOf(ConsumerSsrcs[1]).size(), 1u);
}

TEST_F(PipeConsumerTest, RtcpForEveryStreamAndNacksByStream)
{
	Make(ThreeEncodings());

	Feed(0, 100, true);
	Feed(1, 200, true);
	Feed(1, 201, false);

	const uint64_t nowMs = this->clock.NowMs() + 2000u;

	{
		RTC::RTCP::CompoundPacket compound;

		EXPECT_TRUE(this->consumer->GetRtcp(&compound, nowMs));
		ASSERT_TRUE(compound.HasSenderReport());

		// The same instant again (after a full compound): the reports again.
		RTC::RTCP::CompoundPacket again;

		EXPECT_TRUE(this->consumer->GetRtcp(&again, nowMs));
		EXPECT_TRUE(again.HasSenderReport());
		// Two streams have sent: two reports and two SDES chunks, the same in both.
		EXPECT_EQ(again.GetSize(), compound.GetSize());

		// Right after: not due.
		RTC::RTCP::CompoundPacket early;

		EXPECT_TRUE(this->consumer->GetRtcp(&early, nowMs + 1u));
		EXPECT_FALSE(early.HasSenderReport());
	}

	// A NACK for the second stream is answered by it alone (no RTX: the same
	// SSRC and number).
	const uint16_t lost = this->transport.SeqsOf(ConsumerSsrcs[1]).at(1);
	RTC::RTP::RtpStreamSend::NackPacket nack(0u, ConsumerSsrcs[1]);

	nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(lost, 0u));
	this->consumer->ReceiveNack(&nack);

	ASSERT_EQ(this->transport.retransmitted.size(), 1u);
	EXPECT_EQ(this->transport.retransmitted[0].ssrc, ConsumerSsrcs[1]);
	EXPECT_EQ(this->transport.retransmitted[0].seq, lost);
	EXPECT_EQ(this->transport.retransmitted[0].payload, Vp8DeltaFrame);

	// A PLI for one stream asks for key frames on every encoding.
	this->transport.keyFrameRequests.clear();
	this->consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::PLI, ConsumerSsrcs[2]);
	EXPECT_EQ(this->transport.keyFrameRequests, MappedSsrcs);
}
