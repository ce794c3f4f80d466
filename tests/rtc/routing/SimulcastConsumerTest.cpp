// A simulcast consumer made in-process over three producer streams, as the
// router hands them over: its preferred layers, the target it picks, and its
// bitrate operations (which the transport calls once it distributes the
// outgoing bitrate).

#include "rtc/routing/SimulcastConsumer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelRequest.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/RoutingHost.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"
#include "worker/QuorvelError.hpp"
// Last: see the header.
#include "tests/DeathTest.hpp"

namespace SimulcastUnit
{
	constexpr uint32_t MappedSsrcs[] { 50001u, 50002u, 50003u };

	class Transport : public RTC::Consumer::Listener
	{
	public:
		void OnConsumerSendRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* /*packet*/) override {}
		void OnConsumerRetransmitRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* /*packet*/) override
		{
		}
		void OnConsumerKeyFrameRequested(RTC::Consumer* /*consumer*/, uint32_t mappedSsrc) override
		{
			this->keyFrameRequests.push_back(mappedSsrc);
		}
		void OnConsumerNeedBitrateChange(RTC::Consumer* /*consumer*/) override { ++this->bitrateChanges; }
		void OnConsumerNeedZeroBitrate(RTC::Consumer* /*consumer*/) override { ++this->zeroBitrate; }
		void OnConsumerProducerClosed(RTC::Consumer* /*consumer*/) override {}

		std::vector<uint32_t> keyFrameRequests;
		size_t bitrateChanges { 0u };
		size_t zeroBitrate { 0u };
	};

	class StreamListener : public RTC::RTP::RtpStreamRecv::Listener
	{
	public:
		void OnRtpStreamScore(RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previous*/) override
		{
		}
		void OnRtpStreamSendRtcpPacket(RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* /*packet*/) override
		{
		}
		void OnRtpStreamNeedWorstRemoteFractionLost(
			RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t& /*worstRemoteFractionLost*/) override
		{
		}
	};

	class SimulcastConsumerTest : public LoopTest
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
			this->streams.clear();
			this->routing.reset();

			LoopTest::TearDown();
		}

		static ConsumeRequests::Options Options()
		{
			auto options = ConsumeRequests::Vp8();

			options.type = FBS::RtpParameters::Type::SIMULCAST;
			options.scalabilityMode = "L3T3";
			options.consumableSsrcs = { MappedSsrcs[0], MappedSsrcs[1], MappedSsrcs[2] };

			return options;
		}

		// Producer streams for the given layers (without the inactivity check,
		// score 10), handed over before the transport connects.
		void Make(const ConsumeRequests::Options& options, const std::vector<size_t>& layers = { 0, 1, 2 })
		{
			const ConsumeRequests::Request request(options);

			this->consumer = std::make_unique<RTC::SimulcastConsumer>(
				&this->routing->shared, "c1", "p1", &this->transport, request.Get());
			this->consumer->ProducerRtpStreamScores(&this->scores);

			for (const size_t layer : layers)
			{
				RTC::RTP::RtpStream::Params params;

				params.ssrc = 10001u + layer;
				params.payloadType = 96u;
				params.clockRate = 90000u;
				params.temporalLayers = 3u;
				params.mimeType.SetMimeType("video/VP8");

				this->streams.push_back(std::make_unique<RTC::RTP::RtpStreamRecv>(
					&this->streamListener, params, 0u, /*checkInactivityEnabled*/ false));
				this->consumer->ProducerRtpStream(this->streams.back().get(), MappedSsrcs[layer]);
			}
		}

		// `count` VP8 packets of `size` payload bytes on temporal layer `tid` of
		// stream `index`, so that it has a bitrate there.
		void Feed(size_t index, uint8_t tid, size_t count, size_t size)
		{
			for (size_t i = 0; i < count; ++i)
			{
				PacketHelpers::Bytes payload { 0x90, 0x20, static_cast<uint8_t>(tid << 6), 0x01 };

				payload.resize(size, 0u);

				const uint32_t ssrc = 10001u + index;

				++this->seq;

				const PacketHelpers::Bytes header { 0x80,
																						96u,
																						static_cast<uint8_t>(this->seq >> 8),
																						static_cast<uint8_t>(this->seq),
																						0x00,
																						0x00,
																						0x03,
																						0xE8,
																						static_cast<uint8_t>(ssrc >> 24),
																						static_cast<uint8_t>(ssrc >> 16),
																						static_cast<uint8_t>(ssrc >> 8),
																						static_cast<uint8_t>(ssrc) };
				PacketHelpers::Storage storage;
				auto packet = PacketHelpers::Parse(storage, PacketHelpers::Concat({ header, payload }));

				ASSERT_NE(packet, nullptr);
				this->streams[index]->ReceivePacket(packet.get());
			}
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

		std::shared_ptr<ReceivedMessage> SetPreferredLayers(uint8_t spatial, std::optional<uint8_t> temporal)
		{
			return Request(
				FBS::Request::Method::CONSUMER_SET_PREFERRED_LAYERS,
				[spatial, temporal](flatbuffers::FlatBufferBuilder& builder)
				{
					const auto layers = FBS::Consumer::CreateConsumerLayers(
						builder, spatial,
						temporal ? flatbuffers::Optional<uint8_t>(*temporal) : flatbuffers::nullopt);

					return std::pair { FBS::Request::Body::Consumer_SetPreferredLayersRequest,
														 FBS::Consumer::CreateSetPreferredLayersRequest(builder, layers).Union() };
				});
		}

		std::optional<RoutingHost> routing;
		Transport transport;
		StreamListener streamListener;
		std::vector<uint8_t> scores { 10u, 10u, 10u };
		std::vector<std::unique_ptr<RTC::RTP::RtpStreamRecv>> streams;
		std::unique_ptr<RTC::SimulcastConsumer> consumer;
		uint16_t seq { 0u };
		uint32_t requestId { 0u };
	};
} // namespace SimulcastUnit

using SimulcastUnit::MappedSsrcs;
using SimulcastUnit::SimulcastConsumerTest;

TEST_F(SimulcastConsumerTest, PreferredLayersAreClampedToTheEncoding)
{
	const struct
	{
		std::optional<std::pair<uint8_t, std::optional<uint8_t>>> requested;
		int16_t spatial;
		int16_t temporal;
	} cases[] = {
		{ std::nullopt, 2, 2 },
		{ { { 5u, std::nullopt } }, 2, 2 },
		{ { { 1u, 7u } }, 1, 2 },
		{ { { 0u, 1u } }, 0, 1 },
	};

	for (const auto& c : cases)
	{
		auto options = Options();

		options.preferredLayers = c.requested;

		this->consumer.reset();
		this->streams.clear();
		Make(options);

		const auto preferred = this->consumer->GetPreferredLayers();

		EXPECT_EQ(preferred.spatial, c.spatial);
		EXPECT_EQ(preferred.temporal, c.temporal);
	}
}

TEST_F(SimulcastConsumerTest, TargetIsThePreferredLayerOrTheHighestBelowIt)
{
	const struct
	{
		uint8_t preferredSpatial;
		std::vector<size_t> streams;
		int16_t spatial;
		int16_t temporal;
	} cases[] = {
		// The preferred temporal layer (1) at the preferred spatial layer.
		{ 1u, { 0, 1, 2 }, 1, 1 },
		// Below the preferred spatial layer: all its temporal layers.
		{ 2u, { 0, 1 }, 1, 2 },
		// Nothing at or below it: the lowest above, at temporal layer 0.
		{ 0u, { 2 }, 2, 0 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.preferredSpatial);

		auto options = Options();

		options.preferredLayers = { { c.preferredSpatial, 1u } };

		this->consumer.reset();
		this->streams.clear();
		this->transport.keyFrameRequests.clear();
		Make(options, c.streams);
		this->consumer->TransportConnected();

		EXPECT_EQ(this->consumer->GetTargetSpatialLayer(), c.spatial);
		EXPECT_EQ(this->consumer->GetTargetTemporalLayer(), c.temporal);
		EXPECT_EQ(this->consumer->GetTsReferenceSpatialLayer(), c.spatial);
		// Nothing sent yet: a key frame of the target.
		EXPECT_EQ(this->transport.keyFrameRequests, std::vector<uint32_t> { MappedSsrcs[c.spatial] });
		EXPECT_EQ(this->consumer->GetCurrentSpatialLayer(), -1);
	}
}

TEST_F(SimulcastConsumerTest, PauseClearsTheTargetAndAsksForZeroBitrate)
{
	Make(Options());
	this->consumer->SetExternallyManagedBitrate();
	this->consumer->TransportConnected();

	// Under bitrate management the transport decides: the consumer only asks.
	EXPECT_EQ(this->transport.bitrateChanges, 1u);
	EXPECT_EQ(this->consumer->GetTargetSpatialLayer(), -1);

	this->consumer->ProducerPaused();

	EXPECT_EQ(this->transport.zeroBitrate, 1u);
	EXPECT_EQ(this->consumer->GetBitratePriority(), 0u);
	EXPECT_EQ(this->consumer->GetDesiredBitrate(), 0u);
	EXPECT_DEATH(this->consumer->IncreaseLayer(1000u, false), "should be active");
}

TEST_F(SimulcastConsumerTest, IncreaseLayerClimbsTemporalThenSpatialLayers)
{
	TestClock clock(1000000u);

	auto options = Options();

	options.preferredLayers = { { 1u, 1u } };

	Make(options);

	EXPECT_DEATH(this->consumer->IncreaseLayer(1000u, false), "bitrate is not externally managed");

	this->consumer->SetExternallyManagedBitrate();
	this->consumer->TransportConnected();

	// Layer 0: 100 kbps on temporal layer 0, 50 on 1; layer 1: 400 on 0.
	Feed(0, 0, 10, 1000);
	Feed(0, 1, 5, 1000);
	Feed(1, 0, 40, 1000);
	clock.AdvanceMs(900);

	const uint64_t nowMs = clock.NowMs();
	const uint32_t layer0t0 = this->streams[0]->GetLayerBitrate(nowMs, 0, 0);
	const uint32_t layer0t1 = this->streams[0]->GetLayerBitrate(nowMs, 0, 1);
	const uint32_t layer0upTo1 = this->streams[0]->GetBitrate(nowMs, 0, 1);
	const uint32_t layer1t0 = this->streams[1]->GetLayerBitrate(nowMs, 0, 0);

	ASSERT_GT(layer0t0, 0u);
	ASSERT_GT(layer0t1, 0u);
	ASSERT_GT(layer1t0, layer0upTo1);

	EXPECT_EQ(this->consumer->GetBitratePriority(), 1u);

	// Too little for the first layer: nothing.
	EXPECT_EQ(this->consumer->IncreaseLayer(layer0t0 - 1u, false), 0u);

	EXPECT_EQ(this->consumer->IncreaseLayer(10000000u, false), layer0t0);
	EXPECT_EQ(this->consumer->IncreaseLayer(10000000u, false), layer0t1);
	// Temporal layer 2 carries nothing: up to layer 1, which replaces what
	// layer 0 took.
	EXPECT_EQ(this->consumer->IncreaseLayer(10000000u, false), layer1t0 - layer0upTo1);
	// Layer 1 carries nothing on temporal layer 1: nothing more to take.
	EXPECT_EQ(this->consumer->IncreaseLayer(10000000u, false), 0u);

	this->consumer->ApplyLayers();

	EXPECT_EQ(this->consumer->GetTargetSpatialLayer(), 1);
	EXPECT_EQ(this->consumer->GetTargetTemporalLayer(), 0);
	EXPECT_EQ(this->transport.keyFrameRequests, std::vector<uint32_t> { MappedSsrcs[1] });

	// A new round starts from nothing, but now layer 1 is the timestamp
	// reference and layer 0, without a sender report, cannot be switched to.
	// Slightly too little for it; with no loss the offer counts 8% more, and
	// what is taken is capped at the offer.
	EXPECT_EQ(this->consumer->IncreaseLayer(layer1t0 - 1u, false), 0u);
	EXPECT_EQ(this->consumer->IncreaseLayer(layer1t0 - 1u, true), layer1t0 - 1u);
}

TEST_F(SimulcastConsumerTest, SetPreferredLayers)
{
	auto options = Options();

	options.preferredLayers = { { 1u, 1u } };

	Make(options);
	this->consumer->TransportConnected();
	this->transport.keyFrameRequests.clear();

	const auto events = this->routing->Events("c1").size();

	// The same values: answered, nothing else.
	auto answer = SetPreferredLayers(1u, 1u);

	ASSERT_TRUE(answer->Accepted());
	EXPECT_TRUE(this->transport.keyFrameRequests.empty());
	EXPECT_EQ(this->routing->Events("c1").size(), events);

	// Clamped. Layer 1 is the timestamp reference and layer 2 has no sender
	// report: the target stays on layer 1, now with all its temporal layers,
	// and asks again for the key frame it still waits for.
	answer = SetPreferredLayers(9u, std::nullopt);

	ASSERT_TRUE(answer->Accepted());

	const auto* layers = answer->Body<FBS::Consumer::SetPreferredLayersResponse>()->preferredLayers();

	EXPECT_EQ(layers->spatialLayer(), 2u);
	EXPECT_EQ(layers->temporalLayer(), 2u);
	EXPECT_EQ(this->consumer->GetTargetSpatialLayer(), 1);
	EXPECT_EQ(this->consumer->GetTargetTemporalLayer(), 2);
	EXPECT_EQ(this->transport.keyFrameRequests, std::vector<uint32_t> { MappedSsrcs[1] });

	// The body is required.
	EXPECT_THROW(Request(FBS::Request::Method::CONSUMER_SET_PREFERRED_LAYERS), QuorvelTypeError);
}
