// How a transport shares its available outgoing bitrate among simulcast
// consumers, made in-process over the same three producer streams (100, 300
// and 900 kbps, so the steps up cost 100, 200 and 600 kbps): every consumer
// gets one step before any gets a second, then each pass gives a consumer as
// many steps as its priority, highest priority first; what a consumer cannot
// use goes to the others; a paused consumer takes no part. The available
// bitrate is set exactly through "transport.setMaxOutgoingBitrate" under a
// higher initial estimate.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelRequest.hpp"
#include "rtc/routing/SimulcastConsumer.hpp"
#include "rtc/routing/Transport.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/SenderReport.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/RoutingHost.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"

namespace BitrateDistribution
{
	constexpr uint32_t MappedSsrcs[] { 50001u, 50002u, 50003u };
	// Bytes each stream receives in the measured second: 100, 300, 900 kbps.
	constexpr size_t StreamBytes[] { 12500u, 37500u, 112500u };
	constexpr size_t PacketSize { 1250u };

	class DistributionTransport : public RTC::Transport
	{
	public:
		DistributionTransport(RTC::Shared* services, RTC::Transport::Listener* owner)
				: RTC::Transport(services, "t1", owner, Options())
		{
		}

		using RTC::Transport::Connected;

		bool IsConnected() const override { return true; }
		void SendRtpPacket(
			RTC::Consumer* /*consumer*/, RTC::RTP::Packet* /*packet*/,
			const std::function<void(bool)>* onDone) override
		{
			delete onDone;
		}
		void SendRtcpPacket(RTC::RTCP::Packet* /*packet*/) override {}
		void SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* /*packet*/) override {}
		void SendMessage(
			RTC::DataConsumer* /*dataConsumer*/, const uint8_t* /*msg*/, size_t /*len*/,
			uint32_t /*ppid*/, const std::function<void(bool, bool)>* onDone) override
		{
			delete onDone;
		}
		void SendSctpData(const uint8_t* /*data*/, size_t /*len*/) override {}
		void RecvStreamClosed(uint32_t /*ssrc*/) override {}
		void SendStreamClosed(uint32_t /*ssrc*/) override {}

	private:
		// An initial estimate above everything the tests offer, so that the
		// outgoing limit alone decides the available bitrate.
		static const FBS::Transport::Options* Options()
		{
			static flatbuffers::FlatBufferBuilder builder;

			if (builder.GetSize() == 0u)
			{
				builder.Finish(FBS::Transport::CreateOptions(builder, false, 262144u, 10000000u));
			}

			return flatbuffers::GetRoot<FBS::Transport::Options>(builder.GetBufferPointer());
		}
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

	// The router's part: every consumer gets the same three producer streams.
	class DistributionRouter : public RTC::Transport::Listener
	{
	public:
		void OnTransportNewConsumer(
			RTC::Transport* /*transport*/, RTC::Consumer* consumer, const std::string& /*producerId*/) override
		{
			consumer->ProducerRtpStreamScores(&this->scores);

			for (size_t layer { 0u }; layer < this->streams->size(); ++layer)
			{
				consumer->ProducerRtpStream((*this->streams)[layer].get(), MappedSsrcs[layer]);
			}

			this->consumers.push_back(dynamic_cast<RTC::SimulcastConsumer*>(consumer));
		}
		void OnTransportConsumerClosed(RTC::Transport* /*t*/, RTC::Consumer* /*c*/) override {}
		void OnTransportConsumerKeyFrameRequested(
			RTC::Transport* /*t*/, RTC::Consumer* /*c*/, uint32_t /*mappedSsrc*/) override
		{
		}
		void OnTransportNewProducer(RTC::Transport* /*t*/, RTC::Producer* /*p*/) override {}
		void OnTransportProducerClosed(RTC::Transport* /*t*/, RTC::Producer* /*p*/) override {}
		void OnTransportProducerPaused(RTC::Transport* /*t*/, RTC::Producer* /*p*/) override {}
		void OnTransportProducerResumed(RTC::Transport* /*t*/, RTC::Producer* /*p*/) override {}
		void OnTransportProducerNewRtpStream(
			RTC::Transport* /*t*/, RTC::Producer* /*p*/, RTC::RTP::RtpStreamRecv* /*s*/, uint32_t /*ssrc*/) override
		{
		}
		void OnTransportProducerRtpStreamScore(
			RTC::Transport* /*t*/, RTC::Producer* /*p*/, RTC::RTP::RtpStreamRecv* /*s*/, uint8_t /*score*/,
			uint8_t /*previous*/) override
		{
		}
		void OnTransportProducerRtcpSenderReport(
			RTC::Transport* /*t*/, RTC::Producer* /*p*/, RTC::RTP::RtpStreamRecv* /*s*/, bool /*first*/) override
		{
		}
		void OnTransportProducerRtpPacketReceived(
			RTC::Transport* /*t*/, RTC::Producer* /*p*/, RTC::RTP::Packet* /*packet*/) override
		{
		}
		void OnTransportNeedWorstRemoteFractionLost(
			RTC::Transport* /*t*/, RTC::Producer* /*p*/, uint32_t /*ssrc*/, uint8_t& /*worst*/) override
		{
		}
		void OnTransportConsumerProducerClosed(RTC::Transport* /*t*/, RTC::Consumer* /*c*/) override {}
		void OnTransportDataProducerPaused(RTC::Transport* /*t*/, RTC::DataProducer* /*d*/) override {}
		void OnTransportDataProducerResumed(RTC::Transport* /*t*/, RTC::DataProducer* /*d*/) override {}
		void OnTransportNewDataProducer(RTC::Transport* /*t*/, RTC::DataProducer* /*d*/) override {}
		void OnTransportDataProducerClosed(RTC::Transport* /*t*/, RTC::DataProducer* /*d*/) override {}
		void OnTransportDataProducerMessageReceived(
			RTC::Transport* /*t*/, RTC::DataProducer* /*d*/, const uint8_t* /*msg*/, size_t /*len*/,
			uint32_t /*ppid*/, std::vector<uint16_t>& /*subchannels*/, std::optional<uint16_t> /*required*/) override
		{
		}
		void OnTransportNewDataConsumer(RTC::Transport* /*t*/, RTC::DataConsumer* /*d*/, std::string& /*id*/) override
		{
		}
		void OnTransportDataConsumerClosed(RTC::Transport* /*t*/, RTC::DataConsumer* /*d*/) override {}
		void OnTransportDataConsumerDataProducerClosed(RTC::Transport* /*t*/, RTC::DataConsumer* /*d*/) override
		{
		}
		void OnTransportListenServerClosed(RTC::Transport* /*t*/) override {}

	public:
		const std::vector<std::unique_ptr<RTC::RTP::RtpStreamRecv>>* streams { nullptr };
		std::vector<RTC::SimulcastConsumer*> consumers;

	private:
		std::vector<uint8_t> scores { 10u, 10u, 10u };
	};

	class TransportBitrateDistribution : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			this->clock.emplace();
			this->routing.emplace();
			MakeStreams();
			this->router.streams = &this->streams;
			this->transport = std::make_unique<DistributionTransport>(&this->routing->shared, &this->router);
			this->transport->Connected();
		}

		void TearDown() override
		{
			this->transport.reset();
			this->streams.clear();
			this->routing.reset();
			this->clock.reset();

			LoopTest::TearDown();
		}

		// Three single-layer VP8 streams (no inactivity check) that received
		// their bytes in one go and a sender report each: scored, switchable,
		// and measured 900 ms later, before any is 2 s old.
		void MakeStreams()
		{
			uint16_t seq { 0u };

			for (size_t layer { 0u }; layer < 3u; ++layer)
			{
				RTC::RTP::RtpStream::Params params;

				params.ssrc = 10001u + layer;
				params.payloadType = 96u;
				params.clockRate = 90000u;
				params.temporalLayers = 1u;
				params.mimeType.SetMimeType("video/VP8");

				auto stream = std::make_unique<RTC::RTP::RtpStreamRecv>(
					&this->streamListener, params, 0u, /*checkInactivityEnabled*/ false);

				for (size_t sent { 0u }; sent < StreamBytes[layer]; sent += PacketSize)
				{
					++seq;

					PacketHelpers::Bytes bytes { 0x80, 96u, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
																			 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x27,
																			 static_cast<uint8_t>(0x11u + layer), 0x90, 0x20, 0x00, 0x01 };

					bytes.resize(PacketSize, 0u);

					PacketHelpers::Storage storage;
					auto packet = PacketHelpers::Parse(storage, bytes);

					ASSERT_NE(packet, nullptr);
					stream->ReceivePacket(packet.get());
				}

				RTC::RTCP::SenderReport report;

				report.SetSsrc(params.ssrc);
				report.SetNtpSec(3900000000u);
				report.SetRtpTs(1000u);
				stream->ReceiveRtcpSenderReport(&report);
				this->streams.push_back(std::move(stream));
			}

			this->clock->AdvanceMs(900u);
		}

		std::shared_ptr<ReceivedMessage> Request(
			Channel::ChannelSocket::RequestHandler* handler, FBS::Request::Method method,
			const std::string& handlerId, const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			const auto bytes = WorkerDriver::BuildRequest(++this->requestId, method, handlerId, body, false);
			Channel::ChannelRequest request(
				&this->routing->channel, FBS::Message::GetMessage(bytes.data())->body_as_Request());

			handler->HandleRequest(&request);

			return this->routing->host.AwaitResponse(this->requestId);
		}

		// A simulcast consumer of the three streams with transport-cc, at the
		// given priority.
		void Consume(const std::string& consumerId, uint8_t priority, uint8_t preferredSpatialLayer = 2u)
		{
			auto options = ConsumeRequests::Vp8();

			options.consumerId = consumerId;
			options.type = FBS::RtpParameters::Type::SIMULCAST;
			options.ssrc = 20000u + static_cast<uint32_t>(this->router.consumers.size());
			options.scalabilityMode = "L3T1";
			options.consumableSsrcs = { MappedSsrcs[0], MappedSsrcs[1], MappedSsrcs[2] };
			options.rtcpFeedback.emplace_back("transport-cc", "");
			options.headerExtensions = { { FBS::RtpParameters::RtpHeaderExtensionUri::TRANSPORT_WIDE_CC_01, 5u } };
			options.preferredLayers = { { preferredSpatialLayer, std::nullopt } };

			const auto response = Request(
				this->transport.get(), FBS::Request::Method::TRANSPORT_CONSUME, "t1",
				[&options](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { FBS::Request::Body::Transport_ConsumeRequest,
														 ConsumeRequests::Write(builder, options).Union() };
				});

			ASSERT_TRUE(response->Accepted()) << response->Reason();

			auto* consumer = this->router.consumers.back();

			ASSERT_NE(consumer, nullptr);
			EXPECT_TRUE(Request(
										consumer, FBS::Request::Method::CONSUMER_SET_PRIORITY, consumerId,
										[priority](flatbuffers::FlatBufferBuilder& builder)
										{
											return std::pair { FBS::Request::Body::Consumer_SetPriorityRequest,
																				 FBS::Consumer::CreateSetPriorityRequest(builder, priority).Union() };
										})
										->Accepted());
		}

		// Distributes exactly `available` bps (through the outgoing limit) and
		// returns each consumer's target spatial layer, in the order made.
		std::vector<int16_t> Distribute(uint32_t available)
		{
			EXPECT_TRUE(Request(
										this->transport.get(), FBS::Request::Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE, "t1",
										[available](flatbuffers::FlatBufferBuilder& builder)
										{
											return std::pair {
												FBS::Request::Body::Transport_SetMaxOutgoingBitrateRequest,
												FBS::Transport::CreateSetMaxOutgoingBitrateRequest(builder, available).Union()
											};
										})
										->Accepted());
			EXPECT_EQ(AvailableBitrate(), available);

			this->transport->OnConsumerNeedBitrateChange(this->router.consumers.front());

			std::vector<int16_t> layers;

			for (auto* consumer : this->router.consumers)
			{
				layers.push_back(consumer->GetTargetSpatialLayer());
			}

			return layers;
		}

		uint32_t AvailableBitrate()
		{
			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(this->transport->FillBufferStats(builder));

			return flatbuffers::GetRoot<FBS::Transport::Stats>(builder.GetBufferPointer())
				->availableOutgoingBitrate()
				.value_or(0u);
		}

		// The measured cost of each step up, as the consumers reckon it: layer
		// 0, then 1 over 0, then 2 over 1.
		std::vector<uint32_t> StepCosts() const
		{
			const uint64_t nowMs = this->clock->NowMs();
			std::vector<uint32_t> bitrates;

			for (const auto& stream : this->streams)
			{
				bitrates.push_back(stream->GetLayerBitrate(nowMs, 0u, 0u));
			}

			return { bitrates[0], bitrates[1] - bitrates[0], bitrates[2] - bitrates[1] };
		}

		std::optional<TestClock> clock;
		std::optional<RoutingHost> routing;
		StreamListener streamListener;
		std::vector<std::unique_ptr<RTC::RTP::RtpStreamRecv>> streams;
		DistributionRouter router;
		std::unique_ptr<DistributionTransport> transport;
		uint32_t requestId { 0u };
	};
} // namespace BitrateDistribution

using BitrateDistribution::TransportBitrateDistribution;

TEST_F(TransportBitrateDistribution, HigherPriorityTakesMoreStepsPerPass)
{
	const auto cost = StepCosts();

	ASSERT_GT(cost[1], cost[0]);
	ASSERT_GT(cost[2], cost[1] + cost[0]);

	// All three steps of one consumer plus the first of the other.
	const uint32_t available = cost[0] + cost[0] + cost[1] + cost[2];

	Consume("low", 1u);
	Consume("high", 2u);

	// First pass: one step each (high first). Second pass: two steps for the
	// priority-2 consumer, taking all that is left before the other's turn.
	EXPECT_EQ(Distribute(available), (std::vector<int16_t> { 0, 2 }));
}

TEST_F(TransportBitrateDistribution, EqualPrioritiesClimbTogether)
{
	const auto cost = StepCosts();
	const uint32_t available = cost[0] + cost[0] + cost[1] + cost[2];

	Consume("a", 1u);
	Consume("b", 1u);

	// One step per consumer per pass: both reach layer 1, and what is left is
	// too little for either's step to layer 2.
	EXPECT_EQ(Distribute(available), (std::vector<int16_t> { 1, 1 }));
}

TEST_F(TransportBitrateDistribution, WhatAConsumerCannotUseGoesToTheOthers)
{
	const auto cost = StepCosts();
	const uint32_t available = 2u * (cost[0] + cost[1]) + cost[2];

	Consume("low", 1u);
	// Its preferred layer caps what it takes.
	Consume("high", 3u, 1u);

	EXPECT_EQ(Distribute(available), (std::vector<int16_t> { 2, 1 }));
	// With one bps less the leftover no longer covers the last step.
	EXPECT_EQ(Distribute(available - 1u), (std::vector<int16_t> { 1, 1 }));
}

TEST_F(TransportBitrateDistribution, PausedConsumerTakesNoPart)
{
	const auto cost = StepCosts();
	const uint32_t available = cost[0] + cost[1] + cost[2];

	Consume("a", 1u);
	Consume("b", 2u);

	// Each gets two steps; the third is too much for both.
	ASSERT_EQ(Distribute(available), (std::vector<int16_t> { 1, 1 }));

	// The paused one loses its target; the other takes everything.
	EXPECT_TRUE(Request(this->router.consumers[1], FBS::Request::Method::CONSUMER_PAUSE, "b")->Accepted());
	EXPECT_EQ(this->router.consumers[1]->GetBitratePriority(), 0u);
	EXPECT_EQ(Distribute(available), (std::vector<int16_t> { 2, -1 }));
}
