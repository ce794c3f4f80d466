// An SVC consumer fed scripted VP9 (flexible mode) and AV1 pictures, as the
// router feeds it, after the producer's receive stream has counted them (the
// layer bitrates it chooses by): which layers go out, with which marker bits
// and sequence numbers, when it asks for key frames (up a spatial layer, any
// spatial change in K-SVC, never down in full SVC), "consumer.setPreferredLayers"
// and its construction rules.

#include "rtc/routing/SvcConsumer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelRequest.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/RecordingConsumerListener.hpp"
#include "tests/rtc/routing/RoutingHost.hpp"
#include "tests/rtc/routing/Vp9Svc.hpp"
#include "tests/rtc/rtp/codecs/CodecHelpers.hpp"
#include "tests/rtc/rtp/codecs/DependencyDescriptorWriter.hpp"
#include "worker/QuorvelError.hpp"

namespace
{
	using Bytes = std::vector<uint8_t>;
	namespace Writer = DependencyDescriptorWriter;

	constexpr uint32_t ProducerSsrc { 5555u };
	constexpr uint32_t ConsumerSsrc { 1111u };
	constexpr uint8_t PayloadType { 96u };

	using Vp9Svc::Vp9Frame;
	using Vp9Svc::Vp9Picture;

	class SvcConsumerTest : public LoopTest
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
			this->packets.clear();
			this->held.clear();
			this->routing.reset();

			LoopTest::TearDown();
		}

		// The producer's stream, which counts every packet before the consumer
		// sees it.
		void MakeProducerStream(const ConsumeRequests::Options& options)
		{
			RTC::RTP::RtpStream::Params params;

			params.ssrc = ProducerSsrc;
			params.payloadType = PayloadType;
			params.clockRate = 90000u;
			params.mimeType.SetMimeType(options.mimeType);
			params.spatialLayers = 3u;
			params.temporalLayers = 3u;

			this->producerStream = std::make_unique<RTC::RTP::RtpStreamRecv>(
				&this->streamListener, params, 0u, /*checkInactivityEnabled*/ false);
		}

		void MakeConsumer(const ConsumeRequests::Options& options)
		{
			const ConsumeRequests::Request request(options);

			this->consumer = std::make_unique<RTC::SvcConsumer>(
				&this->routing->shared, options.consumerId, options.producerId, &this->transport,
				request.Get());
			this->consumer->ProducerRtpStream(this->producerStream.get(), ProducerSsrc);
			this->consumer->ProducerRtpStreamScores(&this->scores);
			this->consumer->TransportConnected();
		}

		// Through the producer's stream and, when made, the consumer, which must
		// leave it as it found it.
		void Feed(std::unique_ptr<RTC::RTP::Packet> packet, bool marker, uint16_t packetSeq)
		{
			ASSERT_NE(packet, nullptr);

			packet->SetPayloadType(PayloadType);
			packet->SetSsrc(ProducerSsrc);
			packet->SetSequenceNumber(packetSeq);
			packet->SetTimestamp(this->timestamp);
			packet->SetMarker(marker);

			ASSERT_TRUE(this->producerStream->ReceivePacket(packet.get()));

			if (this->consumer)
			{
				const auto before = PacketHelpers::BytesOf(*packet);
				RTC::RTP::SharedPacket sharedPacket;

				this->consumer->SendRtpPacket(packet.get(), sharedPacket);

				EXPECT_EQ(PacketHelpers::BytesOf(*packet), before) << "packet not restored";

				this->held.push_back(sharedPacket);
			}

			this->packets.push_back(std::move(packet));
		}

		// The layer frames get consecutive sequence numbers and arrive in
		// `order` (their indexes; all in turn when empty).
		void FeedVp9(const std::vector<Vp9Frame>& picture, std::vector<size_t> order = {})
		{
			if (order.empty())
			{
				for (size_t i = 0; i < picture.size(); ++i)
				{
					order.push_back(i);
				}
			}

			for (const size_t i : order)
			{
				this->storages.push_back(std::make_unique<PacketHelpers::Storage>());

				Feed(
					CodecHelpers::MakePacket(*this->storages.back(), picture[i].Payload(this->pictureId)),
					i + 1 == picture.size(), static_cast<uint16_t>(this->seq + i));
			}

			this->seq = static_cast<uint16_t>(this->seq + picture.size());
			++this->pictureId;
			this->timestamp += 3000u;
		}

		// Frame (s, t) of an AV1 L3T3 stream uses template s * 3 + t; key
		// frames carry the structure.
		void FeedAv1Picture(bool key, uint8_t temporal)
		{
			for (uint8_t spatial = 0; spatial < 3; ++spatial)
			{
				auto frame = Writer::Frame()
											 .Template(static_cast<uint8_t>(spatial * 3u + temporal))
											 .Number(this->frameNumber++);

				if (key && spatial == 0)
				{
					frame.With(this->av1Structure);
				}

				this->storages.push_back(std::make_unique<PacketHelpers::Storage>());

				Feed(
					CodecHelpers::MakePacketWithDescriptor(
						*this->storages.back(), Writer::Write(frame),
						{ static_cast<uint8_t>(0xA0 | spatial), static_cast<uint8_t>(0xB0 | temporal) }),
					spatial == 2, this->seq++);
			}

			this->timestamp += 3000u;
		}

		// The spatial layers of what went out since `from`, with the markers.
		std::vector<std::pair<uint8_t, bool>> SentSince(size_t from) const
		{
			std::vector<std::pair<uint8_t, bool>> layers;

			for (size_t i = from; i < this->transport.sent.size(); ++i)
			{
				const auto& sent = this->transport.sent[i];

				layers.emplace_back(
					static_cast<uint8_t>(sent.payload.at(sent.payload.size() - 2u) & 0x0F), sent.marker);
			}

			return layers;
		}

		// The layers of every layers-change event so far: {spatial, temporal},
		// {-1, -1} for none.
		std::vector<std::pair<int, int>> LayersChanges()
		{
			std::vector<std::pair<int, int>> changes;

			for (const auto& frame : this->routing->Notifications("c1"))
			{
				const auto* notification = frame->Notification();

				if (notification->event() != FBS::Notification::Event::CONSUMER_LAYERS_CHANGE)
				{
					continue;
				}

				const auto* layers = notification->body_as_Consumer_LayersChangeNotification()->layers();

				changes.emplace_back(
					layers ? layers->spatialLayer() : -1,
					layers && layers->temporalLayer().has_value() ? *layers->temporalLayer() : -1);
			}

			return changes;
		}

		std::shared_ptr<ReceivedMessage>
		Request(FBS::Request::Method method, const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			const auto bytes = WorkerDriver::BuildRequest(++this->requestId, method, "c1", body, false);
			Channel::ChannelRequest request(
				&this->routing->channel, FBS::Message::GetMessage(bytes.data())->body_as_Request());

			this->consumer->HandleRequest(&request);

			return this->routing->host.AwaitResponse(this->requestId);
		}

		std::shared_ptr<ReceivedMessage>
		SetPreferredLayers(uint8_t spatial, std::optional<uint8_t> temporal)
		{
			return Request(
				FBS::Request::Method::CONSUMER_SET_PREFERRED_LAYERS,
				[spatial, temporal](flatbuffers::FlatBufferBuilder& builder)
				{
					const auto layers = FBS::Consumer::CreateConsumerLayers(
						builder, spatial,
						temporal ? flatbuffers::Optional<uint8_t>(*temporal) : flatbuffers::nullopt);

					return std::pair {
						FBS::Request::Body::Consumer_SetPreferredLayersRequest,
						FBS::Consumer::CreateSetPreferredLayersRequest(builder, layers).Union()
					};
				});
		}

		const FBS::Consumer::ConsumerDump* Dump()
		{
			this->dump = Request(FBS::Request::Method::CONSUMER_DUMP);

			return this->dump->Body<FBS::Consumer::DumpResponse>()->data();
		}

		TestClock clock;
		// Made once the loop exists.
		std::optional<RoutingHost> routing;
		RecordingConsumerListener transport;
		NullRtpStreamRecvListener streamListener;
		std::vector<uint8_t> scores { 10u };
		std::unique_ptr<RTC::RTP::RtpStreamRecv> producerStream;
		std::unique_ptr<RTC::SvcConsumer> consumer;
		std::vector<std::unique_ptr<PacketHelpers::Storage>> storages;
		std::vector<std::unique_ptr<RTC::RTP::Packet>> packets;
		// Keeps stored copies alive as the router's holders do not.
		std::vector<RTC::RTP::SharedPacket> held;
		std::shared_ptr<ReceivedMessage> dump;
		const Writer::Structure av1Structure { Writer::L3T3() };
		uint16_t seq { 1000u };
		uint32_t timestamp { 90000u };
		uint16_t pictureId { 300u };
		uint16_t frameNumber { 0u };
		uint32_t requestId { 0u };
	};
} // namespace

TEST_F(SvcConsumerTest, ConstructionChecksAndPreferredLayers)
{
	using Options = ConsumeRequests::Options;

	const struct
	{
		const char* name;
		void (*change)(Options&);
		const char* error;
	} refused[] = {
		{ "two consumable encodings",
			[](Options& o) {
				o.consumableSsrcs = { 1u, 2u };
			},
			"invalid consumableRtpEncodings with size != 1" },
		{ "L1T1", [](Options& o) { o.scalabilityMode = "L1T1"; }, "invalid number of layers" },
		{ "no scalability mode", [](Options& o) { o.scalabilityMode.clear(); },
			"invalid number of layers" },
		{ "VP8", [](Options& o) { o.mimeType = "video/VP8"; },
			"video/VP8 codec not supported for svc" },
	};

	for (const auto& c : refused)
	{
		SCOPED_TRACE(c.name);

		auto options = ConsumeRequests::Vp9();

		c.change(options);

		const ConsumeRequests::Request request(options);

		try
		{
			RTC::SvcConsumer built(&this->routing->shared, "c1", "p1", &this->transport, request.Get());
			ADD_FAILURE() << "no error";
		}
		catch (const QuorvelTypeError& error)
		{
			EXPECT_STREQ(error.what(), c.error);
		}
	}

	using Layers = std::optional<std::pair<uint8_t, std::optional<uint8_t>>>;

	const struct
	{
		const char* mode;
		const char* mimeType;
		Layers requested;
		RTC::ConsumerTypes::VideoLayers preferred;
	} accepted[] = {
		{ "L3T3", "video/VP9", std::nullopt, { 2, 2 } },
		{ "L3T3", "video/VP9", Layers({ 1u, 1u }), { 1, 1 } },
		// Capped at the top layer; no temporal layer: the highest.
		{ "L3T3", "video/AV1", Layers({ 7u, std::nullopt }), { 2, 2 } },
		{ "L1T3", "video/VP9", Layers({ 0u, 5u }), { 0, 2 } },
		{ "L2T1_KEY", "video/AV1", Layers({ 0u, std::nullopt }), { 0, 0 } },
	};

	for (const auto& c : accepted)
	{
		SCOPED_TRACE(std::string(c.mode) + " " + c.mimeType);

		auto options = ConsumeRequests::Vp9();

		options.scalabilityMode = c.mode;
		options.mimeType = c.mimeType;
		options.preferredLayers = c.requested;

		const ConsumeRequests::Request request(options);
		const RTC::SvcConsumer made(
			&this->routing->shared, "c1", "p1", &this->transport, request.Get());

		EXPECT_EQ(made.GetPreferredLayers(), c.preferred);
		EXPECT_EQ(made.GetType(), RTC::RtpParameters::Type::SVC);
	}
}

TEST_F(SvcConsumerTest, Vp9FullSvcGoesDownWithoutAKeyFrameAndUpWithOne)
{
	const auto options = ConsumeRequests::Vp9();

	MakeProducerStream(options);
	// The producer's stream has every spatial layer before the consumer joins.
	FeedVp9(Vp9Picture(true, 0));
	MakeConsumer(options);

	// Target {2, 2}: a key frame to start from.
	EXPECT_EQ(this->transport.keyFrameRequests, (std::vector<uint32_t> { ProducerSsrc }));

	// Held until the key frame, then dropped as older than it.
	FeedVp9(Vp9Picture(false, 2));
	EXPECT_TRUE(this->transport.sent.empty());

	FeedVp9(Vp9Picture(true, 0));
	FeedVp9(Vp9Picture(false, 2));
	FeedVp9(Vp9Picture(false, 1));

	using Out = std::vector<std::pair<uint8_t, bool>>;

	// Every layer; the marker ends the picture at its top spatial layer only.
	EXPECT_EQ(
		SentSince(0), (Out { { 0, false },
												 { 1, false },
												 { 2, true },
												 { 0, false },
												 { 1, false },
												 { 2, true },
												 { 0, false },
												 { 1, false },
												 { 2, true } }));

	// Down to spatial layer 1: full SVC needs no key frame for it.
	const auto reply = SetPreferredLayers(1u, 2u);

	ASSERT_TRUE(reply->Accepted()) << reply->Reason();

	const auto* replied = reply->Body<FBS::Consumer::SetPreferredLayersResponse>()->preferredLayers();

	ASSERT_NE(replied, nullptr);
	EXPECT_EQ(replied->spatialLayer(), 1u);
	EXPECT_EQ(replied->temporalLayer(), 2u);
	EXPECT_EQ(this->transport.keyFrameRequests.size(), 1u);

	size_t mark = this->transport.sent.size();

	// The switch happens at the end of the spatial layer 1 frame, which now
	// ends the picture.
	FeedVp9(Vp9Picture(false, 0));
	FeedVp9(Vp9Picture(false, 2));
	EXPECT_EQ(SentSince(mark), (Out { { 0, false }, { 1, true }, { 0, false }, { 1, true } }));

	// Up again: a key frame request, and layer 2 only from the key frame on.
	ASSERT_TRUE(SetPreferredLayers(2u, 2u)->Accepted());
	EXPECT_EQ(this->transport.keyFrameRequests.size(), 2u);

	mark = this->transport.sent.size();

	FeedVp9(Vp9Picture(false, 0));
	FeedVp9(Vp9Picture(true, 0));
	EXPECT_EQ(
		SentSince(mark), (Out { { 0, false }, { 1, true }, { 0, false }, { 1, false }, { 2, true } }));

	// One gap-free outgoing stream on the consumer's SSRC.
	const auto seqs = this->transport.SeqsOf(ConsumerSsrc);

	EXPECT_EQ(seqs.size(), this->transport.sent.size());
	EXPECT_TRUE(RecordingConsumerListener::Contiguous(seqs));
	EXPECT_GE(seqs.front(), 1001u);
	EXPECT_LE(seqs.front(), 32768u);

	// The current layers as the endpoint gets them: up to temporal 2 at the
	// first switching point, temporal 0 again after every spatial switch.
	EXPECT_EQ(
		LayersChanges(),
		(std::vector<std::pair<int, int>> { { 2, 0 }, { 2, 2 }, { 1, 0 }, { 1, 2 }, { 2, 0 } }));

	const auto* dumped = Dump();

	EXPECT_EQ(dumped->preferredSpatialLayer(), 2);
	EXPECT_EQ(dumped->targetSpatialLayer(), 2);
	EXPECT_EQ(dumped->currentSpatialLayer(), 2);
	EXPECT_EQ(dumped->targetTemporalLayer(), 2);
	EXPECT_EQ(dumped->currentTemporalLayer(), 0);
	EXPECT_EQ(dumped->rtpStreams()->size(), 1u);
}

TEST_F(SvcConsumerTest, Vp9KSvcNeedsAKeyFrameForEverySpatialChange)
{
	auto options = ConsumeRequests::Vp9();

	options.scalabilityMode = "L3T3_KEY";

	MakeProducerStream(options);
	FeedVp9(Vp9Picture(true, 0, true));
	MakeConsumer(options);

	EXPECT_EQ(this->transport.keyFrameRequests.size(), 1u);

	FeedVp9(Vp9Picture(true, 0, true));
	FeedVp9(Vp9Picture(false, 0, true));

	using Out = std::vector<std::pair<uint8_t, bool>>;

	// The key picture whole; after it only the top layer's own frames.
	EXPECT_EQ(SentSince(0), (Out { { 0, false }, { 1, false }, { 2, true }, { 2, true } }));

	// Down: a key frame is needed, and layer 2 goes on until it comes.
	ASSERT_TRUE(SetPreferredLayers(1u, 2u)->Accepted());
	EXPECT_EQ(this->transport.keyFrameRequests.size(), 2u);

	size_t mark = this->transport.sent.size();

	FeedVp9(Vp9Picture(false, 0, true));
	FeedVp9(Vp9Picture(true, 0, true));
	FeedVp9(Vp9Picture(false, 0, true));
	EXPECT_EQ(SentSince(mark), (Out { { 2, true }, { 0, false }, { 1, true }, { 1, true } }));

	// Up: the same.
	ASSERT_TRUE(SetPreferredLayers(2u, 2u)->Accepted());
	EXPECT_EQ(this->transport.keyFrameRequests.size(), 3u);

	mark = this->transport.sent.size();

	FeedVp9(Vp9Picture(false, 0, true));
	FeedVp9(Vp9Picture(true, 0, true));
	EXPECT_EQ(SentSince(mark), (Out { { 1, true }, { 0, false }, { 1, false }, { 2, true } }));
	EXPECT_TRUE(RecordingConsumerListener::Contiguous(this->transport.SeqsOf(ConsumerSsrc)));
}

TEST_F(SvcConsumerTest, Av1WithDependencyDescriptors)
{
	const auto options = ConsumeRequests::Av1();

	MakeProducerStream(options);
	FeedAv1Picture(true, 0);
	MakeConsumer(options);

	EXPECT_EQ(this->transport.keyFrameRequests.size(), 1u);

	FeedAv1Picture(false, 1);
	EXPECT_TRUE(this->transport.sent.empty());

	FeedAv1Picture(true, 0);
	FeedAv1Picture(false, 2);

	using Out = std::vector<std::pair<uint8_t, bool>>;

	EXPECT_EQ(
		SentSince(0),
		(Out { { 0, false }, { 1, false }, { 2, true }, { 0, false }, { 1, false }, { 2, true } }));

	// Down without a key frame, at the end of the layer 1 frame.
	ASSERT_TRUE(SetPreferredLayers(1u, 2u)->Accepted());
	EXPECT_EQ(this->transport.keyFrameRequests.size(), 1u);

	size_t mark = this->transport.sent.size();

	FeedAv1Picture(false, 0);
	EXPECT_EQ(SentSince(mark), (Out { { 0, false }, { 1, true } }));

	// Up with one; layer 2 waits for it.
	ASSERT_TRUE(SetPreferredLayers(2u, 2u)->Accepted());
	EXPECT_EQ(this->transport.keyFrameRequests.size(), 2u);

	mark = this->transport.sent.size();

	FeedAv1Picture(false, 0);
	FeedAv1Picture(true, 0);
	EXPECT_EQ(
		SentSince(mark), (Out { { 0, false }, { 1, true }, { 0, false }, { 1, false }, { 2, true } }));
	EXPECT_TRUE(RecordingConsumerListener::Contiguous(this->transport.SeqsOf(ConsumerSsrc)));
}

TEST_F(SvcConsumerTest, NothingGoesOutWithoutATargetAndHeldPacketsFollowTheKeyFrame)
{
	auto options = ConsumeRequests::Vp9();

	MakeProducerStream(options);
	// Joined before the producer's stream carried anything: no layer to aim
	// for, so no key frame asked for and nothing sent.
	MakeConsumer(options);
	EXPECT_TRUE(this->transport.keyFrameRequests.empty());

	FeedVp9(Vp9Picture(true, 0));
	EXPECT_TRUE(this->transport.sent.empty());

	// The preference changes, and now the layers have arrived.
	const auto reply = SetPreferredLayers(1u, std::nullopt);

	ASSERT_TRUE(reply->Accepted());
	EXPECT_EQ(
		reply->Body<FBS::Consumer::SetPreferredLayersResponse>()->preferredLayers()->temporalLayer(),
		2u);
	EXPECT_EQ(this->transport.keyFrameRequests, (std::vector<uint32_t> { ProducerSsrc }));

	// The same preference again changes nothing.
	ASSERT_TRUE(SetPreferredLayers(1u, 2u)->Accepted());
	EXPECT_EQ(this->transport.keyFrameRequests.size(), 1u);

	// Reordered: the upper frames of the key picture come before its first.
	FeedVp9(Vp9Picture(true, 0), { 1, 2, 0 });

	using Out = std::vector<std::pair<uint8_t, bool>>;

	// Held, then sent right after the key frame; layer 2 is above the target.
	EXPECT_EQ(SentSince(0), (Out { { 0, false }, { 1, true } }));
	EXPECT_TRUE(RecordingConsumerListener::Contiguous(this->transport.SeqsOf(ConsumerSsrc)));

	// Paused: no target any more; resumed: a new one and a key frame request.
	ASSERT_TRUE(Request(FBS::Request::Method::CONSUMER_PAUSE)->Accepted());
	EXPECT_EQ(LayersChanges().back(), (std::pair<int, int> { -1, -1 }));

	const size_t mark = this->transport.sent.size();

	FeedVp9(Vp9Picture(false, 0));
	ASSERT_TRUE(Request(FBS::Request::Method::CONSUMER_RESUME)->Accepted());
	EXPECT_EQ(this->transport.keyFrameRequests.size(), 2u);
	FeedVp9(Vp9Picture(false, 0));
	EXPECT_EQ(this->transport.sent.size(), mark);
	FeedVp9(Vp9Picture(true, 0));
	EXPECT_EQ(SentSince(mark), (Out { { 0, false }, { 1, true } }));
}
