// A simple consumer fed packets directly, as the router feeds it: what it
// sends to its transport (SSRC, gap-free sequence numbers from a random start,
// unchanged timestamp and payload type), what it holds back until a key
// frame, what it drops, its RTCP timing, its retransmissions, and the pause
// and construction rules of every consumer.

#include "rtc/routing/SimpleConsumer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelRequest.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"
#include "rtc/rtp/codecs/Opus.hpp"
#include "rtc/rtp/codecs/VP8.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/RoutingHost.hpp"
#include "worker/QuorvelError.hpp"
// Last: see the header.
#include "tests/DeathTest.hpp"

namespace
{
	constexpr uint32_t ProducerSsrc { 5555u };
	constexpr uint32_t ConsumerSsrc { 1111u };
	constexpr uint32_t RtxSsrc { 2222u };

	// What the consumer handed to its transport, read during the call.
	struct Sent
	{
		uint32_t ssrc;
		uint16_t seq;
		uint32_t timestamp;
		uint8_t payloadType;
		std::vector<uint8_t> payload;
	};

	class RecordingTransport : public RTC::Consumer::Listener
	{
	public:
		void OnConsumerSendRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet) override
		{
			this->sent.push_back(Record(packet));
		}
		void OnConsumerRetransmitRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet) override
		{
			this->retransmitted.push_back(Record(packet));
		}
		void OnConsumerKeyFrameRequested(RTC::Consumer* /*consumer*/, uint32_t mappedSsrc) override
		{
			this->keyFrameRequests.push_back(mappedSsrc);
		}
		void OnConsumerNeedBitrateChange(RTC::Consumer* /*consumer*/) override {}
		void OnConsumerNeedZeroBitrate(RTC::Consumer* /*consumer*/) override { ++this->zeroBitrate; }
		void OnConsumerProducerClosed(RTC::Consumer* consumer) override
		{
			this->closed.push_back(consumer->id);
		}

		std::vector<uint16_t> SentSeqs() const
		{
			std::vector<uint16_t> seqs;

			for (const auto& s : this->sent)
			{
				seqs.push_back(s.seq);
			}

			return seqs;
		}

	private:
		static Sent Record(const RTC::RTP::Packet* packet)
		{
			return { packet->GetSsrc(), packet->GetSequenceNumber(), packet->GetTimestamp(),
							 packet->GetPayloadType(),
							 { packet->GetPayload(), packet->GetPayload() + packet->GetPayloadLength() } };
		}

	public:
		std::vector<Sent> sent;
		std::vector<Sent> retransmitted;
		std::vector<uint32_t> keyFrameRequests;
		size_t zeroBitrate { 0u };
		std::vector<std::string> closed;
	};

	class ProducerStreamListener : public RTC::RTP::RtpStreamRecv::Listener
	{
	public:
		void OnRtpStreamScore(
			RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
		{
		}
		void OnRtpStreamSendRtcpPacket(
			RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* /*packet*/) override
		{
		}
		void OnRtpStreamNeedWorstRemoteFractionLost(
			RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t& /*worstRemoteFractionLost*/) override
		{
		}
	};

	// One RTP packet with its own buffer.
	struct OwnedPacket
	{
		OwnedPacket(uint16_t seq, uint32_t timestamp, uint8_t payloadType, std::vector<uint8_t> payload)
				: buffer(1500u, 0u)
		{
			const std::vector<uint8_t> header { 0x80,
																					payloadType,
																					static_cast<uint8_t>(seq >> 8),
																					static_cast<uint8_t>(seq),
																					static_cast<uint8_t>(timestamp >> 24),
																					static_cast<uint8_t>(timestamp >> 16),
																					static_cast<uint8_t>(timestamp >> 8),
																					static_cast<uint8_t>(timestamp),
																					static_cast<uint8_t>(ProducerSsrc >> 24),
																					static_cast<uint8_t>(ProducerSsrc >> 16),
																					static_cast<uint8_t>(ProducerSsrc >> 8),
																					static_cast<uint8_t>(ProducerSsrc) };

			std::copy(header.begin(), header.end(), this->buffer.begin());
			std::copy(payload.begin(), payload.end(), this->buffer.begin() + 12);

			this->packet.reset(
				RTC::RTP::Packet::Parse(this->buffer.data(), 12u + payload.size(), this->buffer.size()));
		}

		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// VP8 payloads: descriptor with the start bit of partition 0, then the
	// payload header whose bit 0 is the inverse key-frame flag.
	const std::vector<uint8_t> Vp8KeyFrame { 0x10, 0x00, 0x9D, 0x01, 0x2A };
	const std::vector<uint8_t> Vp8DeltaFrame { 0x10, 0x01, 0x00, 0x00, 0x00 };
	// Opus: one frame of data, and a TOC byte alone (DTX).
	const std::vector<uint8_t> OpusFrame { 0x78, 0x01, 0x02, 0x03 };
	const std::vector<uint8_t> OpusDtx { 0x78 };

	class SimpleConsumerTest : public LoopTest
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
			this->producerStream.reset();
			this->held.clear();
			this->routing.reset();

			LoopTest::TearDown();
		}

		// A consumer of a producer stream without the inactivity check, so that
		// it forwards at once when connected.
		void Make(const ConsumeRequests::Options& options, bool connect = true)
		{
			const ConsumeRequests::Request request(options);
			RTC::RTP::RtpStream::Params params;

			params.ssrc = ProducerSsrc;
			params.payloadType = options.payloadType;
			params.clockRate = options.clockRate;
			params.mimeType.SetMimeType(options.mimeType);

			this->producerStream = std::make_unique<RTC::RTP::RtpStreamRecv>(
				&this->streamListener, params, 0u, /*checkInactivityEnabled*/ false);
			this->consumer = std::make_unique<RTC::SimpleConsumer>(
				&this->routing->shared, options.consumerId, options.producerId, &this->transport,
				request.Get());
			this->consumer->ProducerRtpStream(this->producerStream.get(), ProducerSsrc);
			this->consumer->ProducerRtpStreamScores(&this->scores);

			if (connect)
			{
				this->consumer->TransportConnected();
			}
		}

		// Sends a packet through the consumer as the router does and checks that
		// it comes back unchanged.
		void Feed(uint16_t seq, const std::vector<uint8_t>& payload, uint8_t payloadType, bool vp8)
		{
			OwnedPacket owned(seq, 90000u + seq, payloadType, payload);

			ASSERT_NE(owned.packet, nullptr);

			if (vp8)
			{
				RTC::RTP::Codecs::VP8::ProcessRtpPacket(owned.packet.get());
			}
			else
			{
				RTC::RTP::Codecs::Opus::ProcessRtpPacket(owned.packet.get());
			}

			const std::vector<uint8_t> before(
				owned.packet->GetBuffer(), owned.packet->GetBuffer() + owned.packet->GetLength());
			RTC::RTP::SharedPacket sharedPacket;

			this->consumer->SendRtpPacket(owned.packet.get(), sharedPacket);

			EXPECT_EQ(
				std::vector<uint8_t>(
					owned.packet->GetBuffer(), owned.packet->GetBuffer() + owned.packet->GetLength()),
				before)
				<< "packet " << seq << " not restored";

			this->held.push_back(sharedPacket);
		}
		void FeedVp8(uint16_t seq, bool keyFrame)
		{
			Feed(seq, keyFrame ? Vp8KeyFrame : Vp8DeltaFrame, 96u, true);
		}
		void FeedOpus(uint16_t seq, const std::vector<uint8_t>& payload = OpusFrame)
		{
			Feed(seq, payload, 100u, false);
		}

		// Answers a request as the channel would, throwing what the consumer
		// throws.
		std::shared_ptr<ReceivedMessage>
		Request(FBS::Request::Method method, const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			const auto bytes = WorkerDriver::BuildRequest(++this->requestId, method, "c1", body, false);
			Channel::ChannelRequest request(
				&this->routing->channel, FBS::Message::GetMessage(bytes.data())->body_as_Request());

			this->consumer->HandleRequest(&request);

			return this->routing->host.AwaitResponse(this->requestId);
		}

		// Made once the loop exists.
		std::optional<RoutingHost> routing;
		RecordingTransport transport;
		ProducerStreamListener streamListener;
		std::vector<uint8_t> scores { 10u };
		std::unique_ptr<RTC::RTP::RtpStreamRecv> producerStream;
		std::unique_ptr<RTC::SimpleConsumer> consumer;
		// Keeps stored copies alive as the router's holders do not.
		std::vector<RTC::RTP::SharedPacket> held;
		uint32_t requestId { 0u };
	};
} // namespace

TEST_F(SimpleConsumerTest, ConstructionChecks)
{
	using Options = ConsumeRequests::Options;

	const struct
	{
		const char* name;
		void (*change)(Options&);
		const char* error;
	} cases[] = {
		{ "media ssrc 0", [](Options& o) { o.ssrc = 0u; }, "invalid encoding in rtpParameters (missing ssrc)" },
		{ "rtx ssrc 0", [](Options& o) { o.rtxSsrc = 0u; },
			"invalid encoding in rtpParameters (missing rtx.ssrc)" },
		{ "no consumable encoding", [](Options& o) { o.consumableSsrcs.clear(); },
			"empty consumableRtpEncodings" },
		{ "consumable ssrc 0", [](Options& o) { o.consumableSsrcs = { 0u }; },
			"wrong encoding in consumableRtpEncodings (missing ssrc)" },
		{ "two consumable encodings", [](Options& o) { o.consumableSsrcs = { 1u, 2u }; },
			"invalid consumableRtpEncodings with size != 1" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		auto options = ConsumeRequests::Opus();

		c.change(options);

		const ConsumeRequests::Request request(options);

		try
		{
			RTC::SimpleConsumer refused(&this->routing->shared, "c1", "p1", &this->transport, request.Get());
			ADD_FAILURE() << "no error";
		}
		catch (const QuorvelTypeError& error)
		{
			EXPECT_STREQ(error.what(), c.error);
		}
	}

	// Nothing stayed registered: the id is free.
	Make(ConsumeRequests::Opus());
	EXPECT_EQ(this->consumer->GetMediaSsrcs(), (std::vector<uint32_t> { ConsumerSsrc }));
}

TEST_F(SimpleConsumerTest, HeaderExtensionIdsKeepTheFirstOfEachKind)
{
	using Uri = FBS::RtpParameters::RtpHeaderExtensionUri;

	auto options = ConsumeRequests::Vp8();

	options.rtxSsrc = RtxSsrc;
	options.headerExtensions = { { Uri::ABS_SEND_TIME, 3u },
															 { Uri::ABS_SEND_TIME, 9u },
															 { Uri::FORWARDED_VIDEO_EXTENSION, 7u },
															 { Uri::TRANSPORT_WIDE_CC_01, 5u } };

	Make(options);

	const auto& ids = this->consumer->GetHeaderExtensionIds();

	EXPECT_EQ(ids.absSendTime, 3u);
	EXPECT_EQ(ids.transportWideCc01, 5u);
	EXPECT_EQ(ids.forwardedVideoExtension, 0u);
	EXPECT_EQ(this->consumer->GetRtxSsrcs(), (std::vector<uint32_t> { RtxSsrc }));
}

TEST_F(SimpleConsumerTest, AudioGoesOutGapFreeFromARandomStart)
{
	Make(ConsumeRequests::Opus());

	FeedOpus(100);
	FeedOpus(101);
	// Padding only: nothing to send, and no gap.
	{
		OwnedPacket padding(102, 90102u, 100u, { 0x00, 0x00, 0x00, 0x04 });

		padding.packet->GetBuffer()[0] |= 0x20;

		RTC::RTP::SharedPacket sharedPacket;

		ASSERT_EQ(padding.packet->GetPayloadLength(), 0u);
		this->consumer->SendRtpPacket(padding.packet.get(), sharedPacket);
	}
	// A payload type that is not one of the consumer's codecs.
	Feed(103, OpusFrame, 111u, false);
	FeedOpus(104);
	// The padding packet's number again, now with a payload: its place in the
	// outgoing sequence is gone, so it is not sent (under some other number).
	FeedOpus(102);

	const auto& sent = this->transport.sent;

	ASSERT_EQ(sent.size(), 3u);

	const uint16_t first = sent[0].seq;

	EXPECT_GE(first, 1001u);
	EXPECT_LE(first, 32768u);
	EXPECT_EQ(
		this->transport.SentSeqs(),
		(std::vector<uint16_t> { first, static_cast<uint16_t>(first + 1u),
														 static_cast<uint16_t>(first + 2u) }));

	for (const auto& s : sent)
	{
		EXPECT_EQ(s.ssrc, ConsumerSsrc);
		EXPECT_EQ(s.payloadType, 100u);
		EXPECT_EQ(s.payload, OpusFrame);
	}

	// The timestamp is the producer's.
	EXPECT_EQ(sent[2].timestamp, 90104u);
	// Audio asks for no key frame.
	EXPECT_TRUE(this->transport.keyFrameRequests.empty());

	// Another consumer draws another start (most of the time).
	std::vector<uint16_t> starts { first };

	for (int i = 0; i < 8; ++i)
	{
		this->consumer.reset();
		this->transport.sent.clear();
		Make(ConsumeRequests::Opus());
		FeedOpus(100);
		starts.push_back(this->transport.sent.at(0).seq);
	}

	std::sort(starts.begin(), starts.end());
	EXPECT_NE(starts.front(), starts.back());
}

TEST_F(SimpleConsumerTest, OpusDtxDroppedOnlyWhenIgnored)
{
	for (const bool ignoreDtx : { true, false })
	{
		SCOPED_TRACE(ignoreDtx);

		auto options = ConsumeRequests::Opus();

		options.ignoreDtx = ignoreDtx;

		this->consumer.reset();
		this->transport.sent.clear();
		Make(options);

		FeedOpus(10);
		FeedOpus(11, OpusDtx);
		FeedOpus(12, OpusDtx);
		FeedOpus(13);

		const auto seqs = this->transport.SentSeqs();
		const size_t expected = ignoreDtx ? 2u : 4u;

		ASSERT_EQ(seqs.size(), expected);

		for (size_t i = 1; i < seqs.size(); ++i)
		{
			EXPECT_EQ(seqs[i], static_cast<uint16_t>(seqs[0] + i));
		}
	}
}

TEST_F(SimpleConsumerTest, Vp8WaitsForAKeyFrameAndSendsTheReorderedPacketsAfterIt)
{
	Make(ConsumeRequests::Vp8());

	// Connecting asks the producer for a key frame on the consumable SSRC.
	EXPECT_EQ(this->transport.keyFrameRequests, (std::vector<uint32_t> { 5555u }));

	FeedVp8(10, false);
	// Arrives before the key frame it follows.
	FeedVp8(12, false);
	EXPECT_TRUE(this->transport.sent.empty());

	FeedVp8(11, true);
	FeedVp8(13, false);

	const auto seqs = this->transport.SentSeqs();

	// 11 (the key frame) re-bases; 12 comes right after it from the buffer; 10
	// is older than the key frame and discarded.
	ASSERT_EQ(seqs.size(), 3u);
	EXPECT_EQ(seqs[1], static_cast<uint16_t>(seqs[0] + 1u));
	EXPECT_EQ(seqs[2], static_cast<uint16_t>(seqs[0] + 2u));
	EXPECT_EQ(this->transport.sent[0].payload, Vp8KeyFrame);
	EXPECT_EQ(this->transport.sent[1].timestamp, 90012u);
	EXPECT_EQ(this->transport.sent[2].timestamp, 90013u);
}

TEST_F(SimpleConsumerTest, KeyFrameWaitBufferKeepsTheNewest15AcrossTheWrap)
{
	Make(ConsumeRequests::Vp8());

	// 16 packets waiting: 65530 (the oldest in wrap-around order) goes.
	std::vector<uint16_t> waiting;

	for (uint16_t seq = 65530; seq != 10; ++seq)
	{
		waiting.push_back(seq);
	}

	for (const uint16_t seq : waiting)
	{
		FeedVp8(seq, false);
	}

	ASSERT_TRUE(this->transport.sent.empty());

	// A late key frame older than all of them: everything held after it goes
	// out, also the packets past the wrap.
	FeedVp8(65529, true);

	const auto seqs = this->transport.SentSeqs();

	ASSERT_EQ(seqs.size(), 16u);

	const uint16_t base = seqs[0];
	std::vector<uint16_t> expected { base };

	for (const uint16_t seq : waiting)
	{
		if (seq != 65530)
		{
			expected.push_back(static_cast<uint16_t>(base + static_cast<uint16_t>(seq - 65529u)));
		}
	}

	EXPECT_EQ(seqs, expected);
}

TEST_F(SimpleConsumerTest, AudioResumesAtOnceAndRebases)
{
	Make(ConsumeRequests::Opus());

	FeedOpus(100);
	FeedOpus(101);

	this->consumer->ProducerPaused();
	FeedOpus(102);
	FeedOpus(103);
	this->consumer->ProducerResumed();

	// Far ahead after the pause: the first packet re-bases the sequence.
	FeedOpus(500);
	FeedOpus(501);

	const auto seqs = this->transport.SentSeqs();

	ASSERT_EQ(seqs.size(), 4u);

	for (size_t i = 1; i < seqs.size(); ++i)
	{
		EXPECT_EQ(seqs[i], static_cast<uint16_t>(seqs[0] + i));
	}

	EXPECT_EQ(
		this->routing->Events("c1"),
		(std::vector<FBS::Notification::Event> { FBS::Notification::Event::CONSUMER_PRODUCER_PAUSE,
																						 FBS::Notification::Event::CONSUMER_PRODUCER_RESUME }));
}

TEST_F(SimpleConsumerTest, NackRetransmitsOverRtx)
{
	auto options = ConsumeRequests::Vp8();

	options.rtxSsrc = RtxSsrc;

	Make(options);

	FeedVp8(1, true);
	FeedVp8(2, false);
	FeedVp8(3, false);

	ASSERT_EQ(this->transport.sent.size(), 3u);

	const uint16_t lost = this->transport.sent[1].seq;
	RTC::RTP::RtpStreamSend::NackPacket nack(0u, ConsumerSsrc);

	nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(lost, 0u));
	this->consumer->ReceiveNack(&nack);

	ASSERT_EQ(this->transport.retransmitted.size(), 1u);

	const auto& resent = this->transport.retransmitted[0];

	EXPECT_EQ(resent.ssrc, RtxSsrc);
	EXPECT_EQ(resent.payloadType, 97u);
	ASSERT_GE(resent.payload.size(), 2u);
	// RFC 4588: the original sequence number comes first.
	EXPECT_EQ((resent.payload[0] << 8) | resent.payload[1], lost);
	EXPECT_EQ(
		std::vector<uint8_t>(resent.payload.begin() + 2, resent.payload.end()), Vp8DeltaFrame);

	// A paused consumer answers no NACK (its buffer is emptied).
	this->consumer->ProducerPaused();
	this->consumer->ReceiveNack(&nack);
	EXPECT_EQ(this->transport.retransmitted.size(), 1u);
}

TEST_F(SimpleConsumerTest, KeyFrameRequestsOnlyWhileActive)
{
	Make(ConsumeRequests::Vp8(), /*connect*/ false);

	// Not connected: neither a PLI nor "consumer.requestKeyFrame" reaches the
	// producer.
	this->consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::PLI, ConsumerSsrc);
	EXPECT_TRUE(Request(FBS::Request::Method::CONSUMER_REQUEST_KEY_FRAME)->Accepted());
	EXPECT_TRUE(this->transport.keyFrameRequests.empty());

	this->consumer->TransportConnected();
	this->consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::FIR, ConsumerSsrc);
	EXPECT_TRUE(Request(FBS::Request::Method::CONSUMER_REQUEST_KEY_FRAME)->Accepted());

	// The connection's own request, the FIR's and the request's.
	EXPECT_EQ(this->transport.keyFrameRequests, (std::vector<uint32_t> { 5555u, 5555u, 5555u }));
}

TEST_F(SimpleConsumerTest, RtcpIntervalByKind)
{
	const struct
	{
		ConsumeRequests::Options options;
		bool vp8;
		uint64_t notYetMs;
		uint64_t dueMs;
	} cases[] = {
		// 860 x 1.15 = 989 < 1,000; 870 x 1.15 = 1,000.5.
		{ ConsumeRequests::Vp8(), true, 860u, 870u },
		// 5,000 / 1.15 = 4,347.8.
		{ ConsumeRequests::Opus(), false, 4347u, 4348u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.options.mimeType);

		TestClock clock(1000000u);

		this->consumer.reset();
		Make(c.options);

		const auto hasReport = [this](uint64_t nowMs)
		{
			RTC::RTCP::CompoundPacket compound;

			EXPECT_TRUE(this->consumer->GetRtcp(&compound, nowMs));

			return compound.HasSenderReport();
		};

		// Nothing sent yet: no report.
		EXPECT_FALSE(hasReport(clock.NowMs()));

		if (c.vp8)
		{
			FeedVp8(1, true);
		}
		else
		{
			FeedOpus(1);
		}

		const uint64_t start = clock.NowMs();

		EXPECT_TRUE(hasReport(start));
		EXPECT_FALSE(hasReport(start + c.notYetMs));
		EXPECT_TRUE(hasReport(start + c.dueMs));
	}
}

TEST_F(SimpleConsumerTest, PauseRules)
{
	auto options = ConsumeRequests::Vp8();

	Make(options, /*connect*/ false);
	this->consumer->SetExternallyManagedBitrate();

	// Paused while disconnected: no transition is reported.
	EXPECT_TRUE(Request(FBS::Request::Method::CONSUMER_PAUSE)->Accepted());
	EXPECT_TRUE(this->consumer->IsPaused());
	EXPECT_EQ(this->transport.zeroBitrate, 0u);
	EXPECT_TRUE(Request(FBS::Request::Method::CONSUMER_RESUME)->Accepted());
	EXPECT_TRUE(this->transport.keyFrameRequests.empty());

	this->consumer->TransportConnected();
	this->consumer->TransportConnected();
	EXPECT_EQ(this->transport.keyFrameRequests.size(), 1u);

	// Twice: answered both times, the pause reported once (a video consumer
	// under bitrate management asks for a redistribution without it).
	EXPECT_TRUE(Request(FBS::Request::Method::CONSUMER_PAUSE)->Accepted());
	EXPECT_TRUE(Request(FBS::Request::Method::CONSUMER_PAUSE)->Accepted());
	EXPECT_EQ(this->transport.zeroBitrate, 1u);

	// The producer pausing meanwhile is told as an event, not as a pause.
	this->consumer->ProducerPaused();
	EXPECT_EQ(this->transport.zeroBitrate, 1u);
	EXPECT_EQ(
		this->routing->Events("c1"),
		(std::vector<FBS::Notification::Event> { FBS::Notification::Event::CONSUMER_PRODUCER_PAUSE }));

	// Resuming one side only keeps it inactive; the second resumes for real
	// (and asks for a key frame).
	EXPECT_TRUE(Request(FBS::Request::Method::CONSUMER_RESUME)->Accepted());
	EXPECT_EQ(this->transport.keyFrameRequests.size(), 1u);
	this->consumer->ProducerResumed();
	EXPECT_EQ(this->transport.keyFrameRequests.size(), 2u);
	EXPECT_TRUE(this->consumer->IsActive());
}

TEST_F(SimpleConsumerTest, PriorityTraceEventsAndUnknownMethods)
{
	Make(ConsumeRequests::Vp8());

	const auto priority = [](uint8_t value)
	{
		return [value](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { FBS::Request::Body::Consumer_SetPriorityRequest,
												 FBS::Consumer::CreateSetPriorityRequest(builder, value).Union() };
		};
	};

	const auto response = Request(FBS::Request::Method::CONSUMER_SET_PRIORITY, priority(3u));

	ASSERT_TRUE(response->Accepted());
	EXPECT_EQ(response->Body<FBS::Consumer::SetPriorityResponse>()->priority(), 3u);

	EXPECT_THROW(
		{
			try
			{
				Request(FBS::Request::Method::CONSUMER_SET_PRIORITY, priority(0u));
			}
			catch (const QuorvelTypeError& error)
			{
				EXPECT_STREQ(error.what(), "wrong priority (must be higher than 0)");
				throw;
			}
		},
		QuorvelTypeError);
	EXPECT_EQ(this->consumer->GetPriority(), 3u);

	const auto traceEvents = [](std::vector<uint8_t> events)
	{
		return [events](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { FBS::Request::Body::Consumer_EnableTraceEventRequest,
												 FBS::Consumer::CreateEnableTraceEventRequestDirect(
													 builder,
													 reinterpret_cast<const std::vector<FBS::Consumer::TraceEventType>*>(&events))
													 .Union() };
		};
	};

	const auto dumpedTraceEvents = [this]()
	{
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(this->consumer->FillBuffer(builder));

		const auto* dump = flatbuffers::GetRoot<FBS::Consumer::DumpResponse>(builder.GetBufferPointer());
		std::vector<uint8_t> events;

		for (const auto event : *dump->data()->base()->traceEventTypes())
		{
			events.push_back(static_cast<uint8_t>(event));
		}

		return events;
	};

	// Unknown values are ignored; the dump lists rtp, keyframe, nack, pli, fir.
	ASSERT_TRUE(Request(FBS::Request::Method::CONSUMER_ENABLE_TRACE_EVENT, traceEvents({ 1, 3, 4, 9 }))
								->Accepted());
	EXPECT_EQ(dumpedTraceEvents(), (std::vector<uint8_t> { 4, 3, 1 }));

	// A PLI and a sent packet are traced now.
	this->consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::PLI, ConsumerSsrc);
	FeedVp8(1, true);

	std::vector<FBS::Consumer::TraceEventType> traced;

	for (const auto& frame : this->routing->Notifications("c1"))
	{
		if (frame->Notification()->event() == FBS::Notification::Event::CONSUMER_TRACE)
		{
			traced.push_back(frame->Notification()->body_as_Consumer_TraceNotification()->type());
		}
	}

	EXPECT_EQ(
		traced,
		(std::vector<FBS::Consumer::TraceEventType> { FBS::Consumer::TraceEventType::PLI,
																									FBS::Consumer::TraceEventType::RTP }));

	// An empty list turns them all off.
	ASSERT_TRUE(Request(FBS::Request::Method::CONSUMER_ENABLE_TRACE_EVENT, traceEvents({}))->Accepted());
	EXPECT_TRUE(dumpedTraceEvents().empty());

	EXPECT_THROW(Request(FBS::Request::Method::TRANSPORT_DUMP), QuorvelError);
}

TEST_F(SimpleConsumerTest, BitrateOperations)
{
	auto options = ConsumeRequests::Vp8();

	options.maxBitrate = 2000000u;

	Make(options);

	EXPECT_DEATH(this->consumer->GetBitratePriority(), "bitrate is not externally managed");

	this->consumer->SetExternallyManagedBitrate();

	EXPECT_EQ(this->consumer->GetBitratePriority(), 1u);
	// Nothing received yet: the encoding's maximum is the wish.
	EXPECT_EQ(this->consumer->GetDesiredBitrate(), 2000000u);
	// One layer: a second increase in the same round takes nothing.
	this->consumer->IncreaseLayer(1000000u, false);
	EXPECT_EQ(this->consumer->IncreaseLayer(1000000u, false), 0u);
	this->consumer->ApplyLayers();

	this->consumer->ProducerPaused();
	EXPECT_EQ(this->consumer->GetBitratePriority(), 0u);
	EXPECT_EQ(this->consumer->GetDesiredBitrate(), 0u);
	EXPECT_DEATH(this->consumer->IncreaseLayer(1000u, false), "should be active");
}

TEST_F(SimpleConsumerTest, ProducerClosedIsTheLastThing)
{
	Make(ConsumeRequests::Opus());

	this->consumer->ProducerClosed();

	EXPECT_EQ(this->transport.closed, (std::vector<std::string> { "c1" }));
	EXPECT_EQ(
		this->routing->Events("c1"),
		(std::vector<FBS::Notification::Event> { FBS::Notification::Event::CONSUMER_PRODUCER_CLOSE }));
	EXPECT_FALSE(this->consumer->IsActive());
}
