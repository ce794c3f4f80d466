// Pipe and SVC consumers between two direct transports of a worker process,
// driven through its channel: "producer.send" on one transport, what the
// consumer on the other emits (event 20), and the key frames it asks the
// producer for (its PLIs on the producer's transport).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"
#include "tests/rtc/routing/Vp9Svc.hpp"

namespace
{
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;
	using Event = FBS::Notification::Event;
	using Bytes = std::vector<uint8_t>;

	const Bytes Vp8KeyFrame { 0x10, 0x00, 0x9D, 0x01, 0x2A };
	const Bytes Vp8DeltaFrame { 0x10, 0x01, 0x00, 0x00, 0x00 };

	// Builds an RTP packet with a fixed 12-byte header and no extension, then appends the payload.
	// The marker flag is ORed into the top bit of the payload-type byte, and the sequence number
	// is written big-endian; for example, seq 500 becomes the bytes 0x01 and 0xF4.
	Bytes Rtp(
		uint8_t payloadType, uint16_t seq, uint32_t timestamp, uint32_t ssrc, const Bytes& payload,
		bool marker = false)
	{
		Bytes bytes { 0x80, static_cast<uint8_t>(payloadType | (marker ? 0x80 : 0x00)),
									static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq) };

		// Writes the timestamp and then the SSRC, each big-endian, with shifts of 24, 16, 8 and 0
		// bits.
		for (const uint32_t value : { timestamp, ssrc })
		{
			for (int shift = 24; shift >= 0; shift -= 8)
			{
				bytes.push_back(static_cast<uint8_t>(value >> shift));
			}
		}

		bytes.insert(bytes.end(), payload.begin(), payload.end());

		return bytes;
	}

	// An RTP packet as the consumer's notification carries it.
	struct Received
	{
		// Copies the notification's data bytes into this object, so the accessors below work
		// without the message.
		explicit Received(const std::shared_ptr<ReceivedMessage>& message)
		{
			const auto* data = message->Notification()->body_as_Consumer_RtpNotification()->data();

			this->bytes.assign(data->begin(), data->end());
		}

		bool Marker() const { return (this->bytes[1] & 0x80) != 0; }
		// Rebuilds the big-endian sequence number from header bytes 2 and 3.
		uint16_t Seq() const { return static_cast<uint16_t>((this->bytes[2] << 8) | this->bytes[3]); }
		uint32_t Ssrc() const
		{
			return (uint32_t { this->bytes[8] } << 24) | (uint32_t { this->bytes[9] } << 16) |
						 (uint32_t { this->bytes[10] } << 8) | uint32_t { this->bytes[11] };
		}
		// After the extension block the producer added.
		Bytes Payload() const
		{
			size_t offset = 12u;

			// When the extension bit of the first byte is set, the payload starts after the
			// extension block and not right after the 12-byte header.
			if ((this->bytes[0] & 0x10u) != 0u)
			{
				// The extension's length field, in header bytes 14 and 15, counts 32-bit words
				// after its own 4-byte header. A length of 2 gives 12 + 4 + 8 = 24 as the offset.
				offset += 4u + (4u * ((this->bytes[offset + 2] << 8) | this->bytes[offset + 3]));
			}

			return { this->bytes.begin() + static_cast<std::ptrdiff_t>(offset), this->bytes.end() };
		}
		// The layer byte the SVC pictures carry last but one.
		uint8_t SpatialLayer() const { return this->bytes[this->bytes.size() - 2u] & 0x0F; }

		Bytes bytes;
	};

	class LayeredConsumerProcess : public ::testing::Test
	{
	protected:
		// Each test gets router "r1" with two direct transports: "t1" carries the producer and
		// "t2" the consumer. A failed ASSERT here stops the test before its body runs.
		void SetUp() override
		{
			ASSERT_TRUE(this->worker.AwaitRunning());
			ASSERT_TRUE(Request(
										Method::WORKER_CREATE_ROUTER, "",
										[](flatbuffers::FlatBufferBuilder& builder)
										{
											return std::pair {
												Body::Worker_CreateRouterRequest,
												FBS::Worker::CreateCreateRouterRequestDirect(builder, "r1").Union()
											};
										})
										->Accepted());

			for (const char* transportId : { "t1", "t2" })
			{
				ASSERT_TRUE(Request(
											Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1",
											[transportId](flatbuffers::FlatBufferBuilder& builder)
											{
												FBS::Transport::OptionsBuilder base(builder);

												base.add_direct(true);

												const auto baseOffset = base.Finish();
												const auto options =
													FBS::DirectTransport::CreateDirectTransportOptions(builder, baseOffset);

												return std::pair { Body::Router_CreateDirectTransportRequest,
																					 FBS::Router::CreateCreateDirectTransportRequestDirect(
																						 builder, transportId, options)
																						 .Union() };
											})
											->Accepted());
			}
		}

		// Closing the worker ends its process, and the test expects it to exit with status 0.
		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		// Records a failure when no response came, but still returns the response to the caller.
		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_NE(response, nullptr);

			return response;
		}

		// The producer always gets id "p1" on "t1". Send addresses "p1", so Produce must run
		// before any Send.
		void Produce(const ProducerHelpers::Description& description)
		{
			const auto response = Request(
				Method::TRANSPORT_PRODUCE, "t1",
				[&description](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { Body::Transport_ProduceRequest,
														 ProducerHelpers::Build(builder, "p1", description).Union() };
				});

			ASSERT_TRUE(response->Accepted()) << response->Reason();
		}

		// Options are captured by value because the builder callback may run after this call
		// returns. The consumer goes on "t2", and the helpers below address it as "c1".
		std::shared_ptr<ReceivedMessage> Consume(const ConsumeRequests::Options& options)
		{
			return Request(
				Method::TRANSPORT_CONSUME, "t2",
				[options](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { Body::Transport_ConsumeRequest,
														 ConsumeRequests::Write(builder, options).Union() };
				});
		}

		// Notifications get no reply. The packets are handled in order, but only a later Sync
		// shows that the worker has finished with them.
		void Send(const Bytes& packet)
		{
			this->worker.Notify(
				Event::PRODUCER_SEND, "p1",
				[&packet](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair {
						FBS::Notification::Body::Producer_SendNotification,
						FBS::Producer::CreateSendNotificationDirect(builder, &packet).Union()
					};
				});
		}

		// The worker has handled everything sent before: a request round trip.
		void Sync() { ASSERT_TRUE(Request(Method::WORKER_DUMP, "")->Accepted()); }

		// Every RTP packet the consumer has emitted so far that was not taken yet.
		std::vector<Received> TakeRtp()
		{
			// The round trip comes first, so packets emitted for earlier sends are already queued.
			// The zero timeout then drains only what has arrived.
			Sync();

			std::vector<Received> taken;

			while (auto message = this->worker.AwaitNotification(
							 "c1", Event::CONSUMER_RTP, std::chrono::milliseconds(0)))
			{
				taken.emplace_back(message);
			}

			return taken;
		}

		// The PLIs the producer's transport has sent upstream since the last call.
		size_t TakePlis()
		{
			// Syncs first for the same reason as TakeRtp, so each count covers everything since
			// the previous call.
			Sync();

			size_t plis { 0u };

			while (auto message = this->worker.AwaitNotification(
							 "t1", Event::DIRECTTRANSPORT_RTCP, std::chrono::milliseconds(0)))
			{
				const auto* data =
					message->Notification()->body_as_DirectTransport_RtcpNotification()->data();

				// The size check comes before Get(1). Each notification whose second byte is 206
				// counts once.
				if (data->size() >= 2u && data->Get(1) == 206u)
				{
					++plis;
				}
			}

			return plis;
		}

		std::shared_ptr<ReceivedMessage> SetPreferredLayers(uint8_t spatial, uint8_t temporal)
		{
			return Request(
				Method::CONSUMER_SET_PREFERRED_LAYERS, "c1",
				[spatial, temporal](flatbuffers::FlatBufferBuilder& builder)
				{
					const auto layers = FBS::Consumer::CreateConsumerLayers(builder, spatial, temporal);

					return std::pair {
						Body::Consumer_SetPreferredLayersRequest,
						FBS::Consumer::CreateSetPreferredLayersRequest(builder, layers).Union()
					};
				});
		}

		WorkerDriver worker;
	};
} // namespace

TEST_F(LayeredConsumerProcess, PipeConsumerSendsEveryEncodingFromItsOwnKeyFrame)
{
	const std::vector<uint32_t> ssrcs { 3001u, 3002u, 3003u };
	const std::vector<uint32_t> mappedSsrcs { 5555u, 5556u, 5557u };
	const std::vector<uint32_t> consumerSsrcs { 1111u, 1112u, 1113u };
	ProducerHelpers::Description description;

	description.codecs = { { "video/VP8", 96u, 90000u, {}, { { "nack", "" }, { "nack", "pli" } } } };
	description.codecMappings = { { 96u, 96u } };

	// Encoding i maps ssrcs[i] to mappedSsrcs[i]. The consumable SSRCs keep that order, so
	// consumer SSRC consumerSsrcs[i] carries encoding i.
	for (size_t i = 0; i < 3; ++i)
	{
		description.encodings.push_back({ ssrcs[i], "", std::nullopt, "", false });
		description.encodingMappings.push_back({ ssrcs[i], std::nullopt, mappedSsrcs[i] });
	}

	Produce(description);

	auto options = ConsumeRequests::Vp8();

	options.type = FBS::RtpParameters::Type::PIPE;
	options.ssrc = consumerSsrcs[0];
	options.moreSsrcs = { consumerSsrcs[1], consumerSsrcs[2] };
	options.consumableSsrcs = mappedSsrcs;

	const auto consumed = Consume(options);

	ASSERT_TRUE(consumed->Accepted()) << consumed->Reason();

	// Fixed scores in the answer.
	const auto* score = consumed->Body<FBS::Transport::ConsumeResponse>()->score();

	ASSERT_NE(score, nullptr);
	EXPECT_EQ(score->score(), 10u);
	EXPECT_EQ(score->producerScore(), 10u);

	// Deltas first, on every encoding; then the key frames one encoding after
	// the other, each with deltas of the others in between.
	uint16_t seq { 100u };

	// Seq 100 holds only delta frames. No stream has had a key frame yet, so none of these packets
	// should be forwarded.
	for (size_t i = 0; i < 3; ++i)
	{
		Send(Rtp(96u, seq, 3000u, ssrcs[i], Vp8DeltaFrame));
	}

	++seq;

	// Seq 101 keys encoding 1, seq 102 keys encoding 0 and seq 103 keys encoding 2. Each stream is
	// forwarded from its own key frame on, which gives the counts 3, 2 and 1.
	for (const size_t keyed : { 1u, 0u, 2u })
	{
		for (size_t i = 0; i < 3; ++i)
		{
			// Timestamps grow with seq; for example, seq 101 gets timestamp 303000.
			Send(Rtp(96u, seq, 3000u * seq, ssrcs[i], i == keyed ? Vp8KeyFrame : Vp8DeltaFrame));
		}

		++seq;
	}

	const auto received = TakeRtp();
	std::set<uint32_t> started;
	std::vector<size_t> counts(3, 0u);

	for (const auto& packet : received)
	{
		// 3 means no consumer SSRC matched.
		size_t index = 3;

		for (size_t i = 0; i < 3; ++i)
		{
			if (packet.Ssrc() == consumerSsrcs[i])
			{
				index = i;
			}
		}

		ASSERT_LT(index, 3u) << "unknown SSRC " << packet.Ssrc();

		// The first packet of each stream is its key frame.
		if (started.insert(packet.Ssrc()).second)
		{
			// insert reports true only the first time an SSRC is seen, so only the first packet of
			// each stream is checked against the key frame.
			EXPECT_EQ(packet.Payload(), Vp8KeyFrame) << "SSRC " << packet.Ssrc();
		}

		++counts[index];
	}

	// Encoding 1 from its key frame on (3 packets), 0 (2 packets), 2 (1).
	EXPECT_EQ(counts, (std::vector<size_t> { 2u, 3u, 1u }));

	// The consumer never emitted a score event.
	for (const auto& message : this->worker.Received())
	{
		// Responses carry no notification, so only notifications from "c1" are checked.
		const auto* notification = message->Notification();

		if (notification && notification->handlerId()->str() == "c1")
		{
			EXPECT_NE(notification->event(), Event::CONSUMER_SCORE);
		}
	}

	// Its dump: three streams.
	const auto dump = Request(Method::CONSUMER_DUMP, "c1");

	ASSERT_TRUE(dump->Accepted());

	const auto* data = dump->Body<FBS::Consumer::DumpResponse>()->data();

	EXPECT_EQ(data->base()->type(), FBS::RtpParameters::Type::PIPE);
	// One RTP stream for each of the three consumer SSRCs.
	EXPECT_EQ(data->rtpStreams()->size(), 3u);
}

TEST_F(LayeredConsumerProcess, SvcConsumerOfVp9)
{
	constexpr uint32_t Ssrc { 4000u };
	ProducerHelpers::Description description;

	description.codecs = { { "video/VP9", 98u, 90000u, {}, { { "nack", "" }, { "nack", "pli" } } } };
	description.codecMappings = { { 98u, 98u } };
	// A single encoding with scalability mode L3T3, mapped to 6666 for the consumer.
	description.encodings = { { Ssrc, "", std::nullopt, "L3T3", false } };
	description.encodingMappings = { { Ssrc, std::nullopt, 6666u } };

	Produce(description);

	uint16_t seq { 500u };
	uint16_t pictureId { 20u };
	uint32_t timestamp { 1000u };
	// Sends each frame of one picture with consecutive sequence numbers and a shared timestamp.
	// Only the last frame gets the marker. Afterwards the picture id advances by 1 and the
	// timestamp by 3000.
	const auto sendPicture = [&](bool key, uint8_t temporal)
	{
		const auto frames = Vp9Svc::Vp9Picture(key, temporal);

		for (size_t i = 0; i < frames.size(); ++i)
		{
			Send(Rtp(98u, seq++, timestamp, Ssrc, frames[i].Payload(pictureId), i + 1 == frames.size()));
		}

		++pictureId;
		timestamp += 3000u;
	};

	// The producer's stream has every spatial layer before the consumer joins.
	sendPicture(true, 0);
	// Drops PLIs the producer's transport sent before the consumer exists, so the next count
	// covers only the consumer's request.
	Sync();
	TakePlis();

	auto options = ConsumeRequests::Vp9();

	options.payloadType = 98u;
	options.consumableSsrcs = { 6666u };

	const auto consumed = Consume(options);

	ASSERT_TRUE(consumed->Accepted()) << consumed->Reason();

	const auto* preferred = consumed->Body<FBS::Transport::ConsumeResponse>()->preferredLayers();

	ASSERT_NE(preferred, nullptr);
	// Without a preference, the answer names the top layers of L3T3: spatial 2 and temporal 2.
	EXPECT_EQ(preferred->spatialLayer(), 2u);
	EXPECT_EQ(preferred->temporalLayer(), 2u);

	// It asks for a key frame to start from.
	EXPECT_EQ(TakePlis(), 1u);

	// This key picture answers the consumer's request and lets it start.
	sendPicture(true, 0);

	using Out = std::vector<std::pair<uint8_t, bool>>;
	const auto layers = [](const std::vector<Received>& packets)
	{
		Out out;

		for (const auto& packet : packets)
		{
			EXPECT_EQ(packet.Ssrc(), 1111u);
			out.emplace_back(packet.SpatialLayer(), packet.Marker());
		}

		return out;
	};

	// All three spatial frames of the key picture arrive in order, with the marker on the top one.
	EXPECT_EQ(layers(TakeRtp()), (Out { { 0, false }, { 1, false }, { 2, true } }));

	// Down a spatial layer: no key frame asked for.
	const auto reply = SetPreferredLayers(1u, 2u);

	ASSERT_TRUE(reply->Accepted()) << reply->Reason();
	EXPECT_EQ(
		reply->Body<FBS::Consumer::SetPreferredLayersResponse>()->preferredLayers()->spatialLayer(),
		1u);

	// With preferred spatial layer 1, the consumer drops the layer 2 frame and carries the marker
	// on the layer 1 frame. Lowering the layer caused no PLI.
	sendPicture(false, 0);
	EXPECT_EQ(layers(TakeRtp()), (Out { { 0, false }, { 1, true } }));
	EXPECT_EQ(TakePlis(), 0u);

	// Up again: one.
	ASSERT_TRUE(SetPreferredLayers(2u, 2u)->Accepted());
	// Raising the preferred layer again triggers exactly one PLI.
	EXPECT_EQ(TakePlis(), 1u);

	// The delta picture still stops at layer 1. The key picture after it brings layer 2 back.
	sendPicture(false, 0);
	sendPicture(true, 0);
	EXPECT_EQ(
		layers(TakeRtp()),
		(Out { { 0, false }, { 1, true }, { 0, false }, { 1, false }, { 2, true } }));

	// Its layers as events, the last one the top spatial layer.
	const auto change = this->worker.AwaitNotification("c1", Event::CONSUMER_LAYERS_CHANGE);

	ASSERT_NE(change, nullptr);

	const auto dump = Request(Method::CONSUMER_DUMP, "c1");

	ASSERT_TRUE(dump->Accepted());

	const auto* data = dump->Body<FBS::Consumer::DumpResponse>()->data();

	EXPECT_EQ(data->base()->type(), FBS::RtpParameters::Type::SVC);
	// After the key picture, both the current and the target spatial layer are 2.
	EXPECT_EQ(data->currentSpatialLayer(), 2);
	EXPECT_EQ(data->targetSpatialLayer(), 2);
}

TEST_F(LayeredConsumerProcess, ConstructionErrorsAnswerTheConsumeRequest)
{
	ProducerHelpers::Description description;

	description.codecs = { { "video/VP9", 98u, 90000u, {}, {} } };
	description.codecMappings = { { 98u, 98u } };
	description.encodings = { { 4000u, "", std::nullopt, "L3T3", false } };
	description.encodingMappings = { { 4000u, std::nullopt, 6666u } };

	Produce(description);

	using Options = ConsumeRequests::Options;

	// Each case changes the valid VP9 options in one way and gives the exact reason the worker
	// returns.
	const struct
	{
		void (*change)(Options&);
		const char* reason;
	} cases[] = {
		{ [](Options& o) { o.scalabilityMode = "L1T1"; },
			"invalid number of layers [method:transport.consume]" },
		{ [](Options& o) { o.mimeType = "video/H264"; },
			"video/H264 codec not supported for svc [method:transport.consume]" },
		{ [](Options& o)
			{
				o.type = FBS::RtpParameters::Type::PIPE;
				o.scalabilityMode.clear();
				o.moreSsrcs = { 2222u };
			},
			"number of rtpParameters.encodings and consumableRtpEncodings do not match "
			"[method:transport.consume]" },
	};

	for (const auto& c : cases)
	{
		auto options = ConsumeRequests::Vp9();

		options.payloadType = 98u;
		options.consumableSsrcs = { 6666u };
		// Every case starts from fresh default options, so changes from one case don't carry into
		// the next.
		c.change(options);

		const auto refused = Consume(options);

		ASSERT_FALSE(refused->Accepted());
		EXPECT_EQ(refused->Reason(), c.reason);
		// A refused consume leaves no consumer "c1", so its dump is refused too. This lets each
		// case use the same id again.
		EXPECT_FALSE(Request(Method::CONSUMER_DUMP, "c1")->Accepted());
	}
}
