// A simulcast consumer of a worker process, driven through its channel: a
// producer of three VP8 encodings on one direct transport ("producer.send",
// sender reports through "transport.sendRtcp"), the consumer on another. Which
// encoding it sends and when it switches (key frames, the upstream PLIs it
// asks for, event 19), the outgoing timestamps and sequence numbers across
// switches, the temporal-layer filter, and its construction errors.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"

namespace SimulcastProcess
{
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;
	using Event = FBS::Notification::Event;
	using Bytes = std::vector<uint8_t>;

	constexpr uint8_t PayloadType { 96u };
	constexpr uint32_t ConsumerSsrc { 1111u };
	// The producer's SSRCs and their mapped ones, by spatial layer.
	constexpr uint32_t Ssrcs[] { 10001u, 10002u, 10003u };
	constexpr uint32_t MappedSsrcs[] { 50001u, 50002u, 50003u };
	// Each encoding's RTP timestamp at the wall-clock instant SrNtpSeconds.
	constexpr uint32_t TimestampBases[] { 100000u, 5000000u, 90000000u };
	constexpr uint32_t SrNtpSeconds { 3900000000u };
	// 90 kHz ticks per ms.
	constexpr uint32_t TicksPerMs { 90u };

	void Put32(Bytes& bytes, uint32_t value)
	{
		for (int shift = 24; shift >= 0; shift -= 8)
		{
			bytes.push_back(static_cast<uint8_t>(value >> shift));
		}
	}

	uint32_t Read32(const uint8_t* data)
	{
		return (uint32_t { data[0] } << 24) | (uint32_t { data[1] } << 16) | (uint32_t { data[2] } << 8) |
					 uint32_t { data[3] };
	}

	// A VP8 payload: extended descriptor with a 15-bit picture id, TL0PICIDX
	// and the temporal layer (with its layer-sync flag), then the payload
	// header whose bit 0 is the inverse key-frame flag.
	Bytes Vp8(bool keyFrame, uint16_t pictureId, uint8_t tl0PictureIndex, uint8_t tid, bool layerSync)
	{
		Bytes payload { 0x90,
										0xE0,
										static_cast<uint8_t>(0x80 | (pictureId >> 8)),
										static_cast<uint8_t>(pictureId),
										tl0PictureIndex,
										static_cast<uint8_t>((tid << 6) | (layerSync ? 0x20 : 0x00)) };

		if (keyFrame)
		{
			payload.insert(payload.end(), { 0x00, 0x9D, 0x01, 0x2A });
		}
		else
		{
			payload.insert(payload.end(), { 0x01, 0x00, 0x00, 0x00 });
		}

		return payload;
	}

	// One RTP packet of encoding `layer`, `ms` after the SR instant; the marker
	// ends a frame.
	Bytes Rtp(size_t layer, uint16_t seq, uint32_t ms, const Bytes& payload, bool marker = true)
	{
		Bytes bytes { 0x80, static_cast<uint8_t>((marker ? 0x80 : 0x00) | PayloadType),
									static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq) };

		Put32(bytes, TimestampBases[layer] + (ms * TicksPerMs));
		Put32(bytes, Ssrcs[layer]);
		bytes.insert(bytes.end(), payload.begin(), payload.end());

		return bytes;
	}

	// A sender report of encoding `layer` that puts it `behindMs` behind the
	// others: at the common NTP instant its clock read that much more.
	Bytes SenderReport(size_t layer, uint32_t behindMs = 0u, uint32_t ntpSeconds = SrNtpSeconds)
	{
		Bytes bytes { 0x80, 200, 0x00, 0x06 };

		Put32(bytes, Ssrcs[layer]);
		Put32(bytes, ntpSeconds);
		Put32(bytes, 0u);
		Put32(bytes, TimestampBases[layer] + (behindMs * TicksPerMs));
		Put32(bytes, 10u);
		Put32(bytes, 1000u);

		return bytes;
	}

	struct Received
	{
		explicit Received(const std::shared_ptr<ReceivedMessage>& message)
		{
			const auto* data = message->Notification()->body_as_Consumer_RtpNotification()->data();

			this->bytes.assign(data->begin(), data->end());
		}

		uint16_t Seq() const { return static_cast<uint16_t>((this->bytes[2] << 8) | this->bytes[3]); }
		uint32_t Timestamp() const { return Read32(this->bytes.data() + 4); }
		uint32_t Ssrc() const { return Read32(this->bytes.data() + 8); }
		bool Marker() const { return (this->bytes[1] & 0x80) != 0; }
		// The VP8 descriptor's temporal layer, after the extension block the
		// transport may have added.
		uint8_t Tid() const
		{
			size_t offset = 12u;

			if ((this->bytes[0] & 0x10u) != 0u)
			{
				offset += 4u + (4u * ((this->bytes[offset + 2] << 8) | this->bytes[offset + 3]));
			}

			return this->bytes[offset + 5] >> 6;
		}

		Bytes bytes;
	};

	class SimulcastConsumerProcess : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(this->worker.AwaitRunning());
			ASSERT_TRUE(Request(Method::WORKER_CREATE_ROUTER, "", [](flatbuffers::FlatBufferBuilder& builder) {
									return std::pair { Body::Worker_CreateRouterRequest,
																		 FBS::Worker::CreateCreateRouterRequestDirect(builder, "r1").Union() };
								})->Accepted());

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

			Produce();
		}

		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_NE(response, nullptr);

			return response;
		}

		// Three VP8 encodings with NACK and PLI, payload type kept.
		void Produce()
		{
			ProducerHelpers::Description description;

			description.codecs = { { "video/VP8", PayloadType, 90000u, {}, { { "nack", "" }, { "nack", "pli" } } } };
			description.codecMappings = { { PayloadType, PayloadType } };

			for (size_t layer = 0; layer < 3u; ++layer)
			{
				description.encodings.push_back({ Ssrcs[layer], "", std::nullopt, "L1T3", false });
				description.encodingMappings.push_back({ Ssrcs[layer], std::nullopt, MappedSsrcs[layer] });
			}

			const auto response = Request(
				Method::TRANSPORT_PRODUCE, "t1",
				[&description](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { Body::Transport_ProduceRequest,
														 ProducerHelpers::Build(builder, "p1", description).Union() };
				});

			ASSERT_TRUE(response->Accepted()) << response->Reason();
		}

		static ConsumeRequests::Options SimulcastOptions()
		{
			auto options = ConsumeRequests::Vp8();

			options.type = FBS::RtpParameters::Type::SIMULCAST;
			options.payloadType = PayloadType;
			options.ssrc = ConsumerSsrc;
			options.scalabilityMode = "L3T3";
			options.consumableSsrcs = { MappedSsrcs[0], MappedSsrcs[1], MappedSsrcs[2] };

			return options;
		}

		std::shared_ptr<ReceivedMessage> Consume(const ConsumeRequests::Options& options)
		{
			return Request(
				Method::TRANSPORT_CONSUME, "t2",
				[&options](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { Body::Transport_ConsumeRequest,
														 ConsumeRequests::Write(builder, options).Union() };
				});
		}

		void SetPreferredLayers(uint8_t spatial, std::optional<uint8_t> temporal, uint8_t expectedTemporal)
		{
			const auto response = Request(
				Method::CONSUMER_SET_PREFERRED_LAYERS, "c1",
				[spatial, temporal](flatbuffers::FlatBufferBuilder& builder)
				{
					const auto layers = FBS::Consumer::CreateConsumerLayers(
						builder, spatial,
						temporal ? flatbuffers::Optional<uint8_t>(*temporal) : flatbuffers::nullopt);

					return std::pair { Body::Consumer_SetPreferredLayersRequest,
														 FBS::Consumer::CreateSetPreferredLayersRequest(builder, layers).Union() };
				});

			ASSERT_TRUE(response->Accepted()) << response->Reason();

			const auto* layers =
				response->Body<FBS::Consumer::SetPreferredLayersResponse>()->preferredLayers();

			ASSERT_NE(layers, nullptr);
			EXPECT_EQ(layers->spatialLayer(), spatial);
			EXPECT_EQ(layers->temporalLayer(), expectedTemporal);
		}

		void Send(const Bytes& packet)
		{
			this->worker.Notify(
				Event::PRODUCER_SEND, "p1",
				[&packet](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { FBS::Notification::Body::Producer_SendNotification,
														 FBS::Producer::CreateSendNotificationDirect(builder, &packet).Union() };
				});
		}

		void SendRtcp(const Bytes& packet)
		{
			this->worker.Notify(
				Event::TRANSPORT_SEND_RTCP, "t1",
				[&packet](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { FBS::Notification::Body::Transport_SendRtcpNotification,
														 FBS::Transport::CreateSendRtcpNotificationDirect(builder, &packet).Union() };
				});
		}

		// The worker has handled everything sent before: a request round trip.
		void Sync() { ASSERT_TRUE(Request(Method::WORKER_DUMP, "")->Accepted()); }

		// Every RTP packet the consumer emitted since the last call.
		std::vector<Received> Drain()
		{
			Sync();

			std::vector<Received> packets;

			while (auto message =
							 this->worker.AwaitNotification("c1", Event::CONSUMER_RTP, std::chrono::milliseconds(0)))
			{
				packets.emplace_back(message);
			}

			return packets;
		}

		// The media SSRCs of the PLIs the worker sent towards the producer's
		// endpoint since the last call.
		std::vector<uint32_t> UpstreamPlis()
		{
			Sync();

			std::vector<uint32_t> ssrcs;

			while (auto message = this->worker.AwaitNotification(
							 "t1", Event::DIRECTTRANSPORT_RTCP, std::chrono::milliseconds(0)))
			{
				const auto* data = message->Notification()->body_as_DirectTransport_RtcpNotification()->data();

				for (size_t offset = 0; offset + 4u <= data->size();)
				{
					const uint8_t* packet = data->data() + offset;
					const size_t length = ((size_t { packet[2] } << 8) | packet[3]) * 4u + 4u;

					if (packet[1] == 206u && (packet[0] & 0x1Fu) == 1u && offset + 12u <= data->size())
					{
						ssrcs.push_back(Read32(packet + 8));
					}

					offset += length;
				}
			}

			return ssrcs;
		}

		// The layers of every event 19 since the last call ({-1, -1}: none).
		std::vector<std::pair<int, int>> LayersChanges()
		{
			Sync();

			std::vector<std::pair<int, int>> changes;

			while (auto message = this->worker.AwaitNotification(
							 "c1", Event::CONSUMER_LAYERS_CHANGE, std::chrono::milliseconds(0)))
			{
				const auto* layers =
					message->Notification()->body_as_Consumer_LayersChangeNotification()->layers();

				changes.emplace_back(
					layers ? layers->spatialLayer() : -1, layers ? layers->temporalLayer().value_or(0) : -1);
			}

			return changes;
		}

		const FBS::Consumer::ConsumerDump* Dump()
		{
			this->lastDump = Request(Method::CONSUMER_DUMP, "c1");

			EXPECT_TRUE(this->lastDump->Accepted());

			return this->lastDump->Body<FBS::Consumer::DumpResponse>()->data();
		}

		// One frame on each encoding (creating the producer's streams), and a
		// sender report for each when asked.
		void StartEncodings(bool withReports)
		{
			for (size_t layer = 0; layer < 3u; ++layer)
			{
				// A key frame: the producer asks for none of its own.
				Send(Rtp(layer, 100, 0, Vp8(true, 1, 1, 0, false)));

				if (withReports)
				{
					SendRtcp(SenderReport(layer));
				}
			}

			EXPECT_TRUE(UpstreamPlis().empty());
		}

		// Starts on layer 2 (one key frame sent), then asks for layer 0, whose
		// sender report puts it `behindMs` behind, and sends its key frame of
		// the same instant. Returns the timestamp last sent from layer 2.
		uint32_t SwitchToLaggingLayer(uint32_t behindMs)
		{
			for (size_t layer = 0; layer < 3u; ++layer)
			{
				Send(Rtp(layer, 100, 0, Vp8(true, 1, 1, 0, false)));
				SendRtcp(SenderReport(layer, layer == 0u ? behindMs : 0u));
			}

			EXPECT_TRUE(Consume(SimulcastOptions())->Accepted());
			UpstreamPlis();

			Send(Rtp(2, 101, 100, Vp8(true, 2, 2, 0, false)));
			SetPreferredLayers(0u, 0u, 0u);
			EXPECT_EQ(UpstreamPlis(), std::vector<uint32_t> { Ssrcs[0] });

			Send(Rtp(0, 101, 100, Vp8(true, 2, 2, 0, false)));

			return TimestampBases[2] + (100u * TicksPerMs);
		}

		WorkerDriver worker;
		std::shared_ptr<ReceivedMessage> lastDump;
	};
} // namespace SimulcastProcess

using SimulcastProcess::Bytes;
using SimulcastProcess::Method;
using SimulcastProcess::Rtp;
using SimulcastProcess::SenderReport;
using SimulcastProcess::SimulcastConsumerProcess;
using SimulcastProcess::Ssrcs;
using SimulcastProcess::TicksPerMs;
using SimulcastProcess::TimestampBases;
using SimulcastProcess::Vp8;

TEST_F(SimulcastConsumerProcess, StartsOnThePreferredLayerAndSwitchesDownAtAKeyFrame)
{
	StartEncodings(/*withReports*/ true);

	// No preferred layers: the highest encoding.
	const auto consumed = Consume(SimulcastOptions());

	ASSERT_TRUE(consumed->Accepted()) << consumed->Reason();

	const auto* preferred = consumed->Body<FBS::Transport::ConsumeResponse>()->preferredLayers();

	ASSERT_NE(preferred, nullptr);
	EXPECT_EQ(preferred->spatialLayer(), 2u);
	EXPECT_EQ(preferred->temporalLayer(), 2u);
	EXPECT_EQ(UpstreamPlis(), std::vector<uint32_t> { Ssrcs[2] });

	// Nothing before the key frame of layer 2; the other layers never.
	Send(Rtp(2, 101, 33, Vp8(false, 2, 1, 0, false)));
	Send(Rtp(0, 101, 33, Vp8(true, 2, 2, 0, false)));
	Send(Rtp(1, 101, 33, Vp8(true, 2, 2, 0, false)));
	EXPECT_TRUE(Drain().empty());
	EXPECT_TRUE(LayersChanges().empty());

	Send(Rtp(2, 102, 66, Vp8(true, 3, 2, 0, false)));
	Send(Rtp(2, 103, 100, Vp8(false, 4, 3, 0, false)));
	Send(Rtp(0, 102, 100, Vp8(false, 3, 3, 0, false)));

	auto sent = Drain();

	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].Ssrc(), SimulcastProcess::ConsumerSsrc);
	// The reference layer keeps its own timestamps.
	EXPECT_EQ(sent[0].Timestamp(), TimestampBases[2] + (66u * TicksPerMs));
	EXPECT_EQ(sent[1].Seq(), static_cast<uint16_t>(sent[0].Seq() + 1u));
	EXPECT_EQ(LayersChanges(), (std::vector<std::pair<int, int>> { { 2, 0 } }));

	const auto* dump = Dump();

	EXPECT_EQ(dump->currentSpatialLayer(), 2);
	EXPECT_EQ(dump->targetSpatialLayer(), 2);

	// Down to layer 0: a PLI for its SSRC; layer 2 goes on until layer 0's key
	// frame, and a delta frame of layer 0 before it is held back.
	SetPreferredLayers(0u, std::nullopt, 2u);
	EXPECT_EQ(UpstreamPlis(), std::vector<uint32_t> { Ssrcs[0] });

	Send(Rtp(2, 104, 133, Vp8(false, 5, 4, 0, false)));
	Send(Rtp(0, 103, 133, Vp8(false, 4, 4, 0, false)));
	Send(Rtp(0, 104, 166, Vp8(true, 5, 5, 0, false)));
	Send(Rtp(2, 105, 166, Vp8(false, 6, 5, 0, false)));
	Send(Rtp(0, 105, 200, Vp8(false, 6, 6, 0, false)));
	// A late packet of layer 0 from before its key frame.
	Send(Rtp(0, 103, 133, Vp8(false, 4, 4, 0, false)));

	sent = Drain();

	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(sent[0].Timestamp(), TimestampBases[2] + (133u * TicksPerMs));
	// Layer 0 moved onto layer 2's timeline by their sender reports.
	EXPECT_EQ(sent[1].Timestamp(), TimestampBases[2] + (166u * TicksPerMs));
	EXPECT_EQ(sent[2].Timestamp(), TimestampBases[2] + (200u * TicksPerMs));

	// Every frame ended with its marker: no gap.
	for (size_t i = 1; i < sent.size(); ++i)
	{
		EXPECT_EQ(sent[i].Seq(), static_cast<uint16_t>(sent[i - 1].Seq() + 1u));
	}

	EXPECT_EQ(LayersChanges(), (std::vector<std::pair<int, int>> { { 0, 0 } }));
	EXPECT_EQ(Dump()->currentSpatialLayer(), 0);
}

TEST_F(SimulcastConsumerProcess, AnUnfinishedFrameBeforeASwitchLeavesOneNumberOut)
{
	StartEncodings(/*withReports*/ true);

	auto options = SimulcastOptions();

	options.preferredLayers = { { 1u, std::nullopt } };

	ASSERT_TRUE(Consume(options)->Accepted());
	EXPECT_EQ(UpstreamPlis(), std::vector<uint32_t> { Ssrcs[1] });

	Send(Rtp(1, 101, 33, Vp8(true, 2, 2, 0, false)));
	// The first packet of a frame whose rest never comes before the switch.
	Send(Rtp(1, 102, 66, Vp8(false, 3, 3, 0, false), /*marker*/ false));

	SetPreferredLayers(2u, std::nullopt, 2u);
	Send(Rtp(2, 101, 100, Vp8(true, 2, 2, 0, false)));

	const auto sent = Drain();

	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(sent[1].Seq(), static_cast<uint16_t>(sent[0].Seq() + 1u));
	EXPECT_EQ(sent[2].Seq(), static_cast<uint16_t>(sent[1].Seq() + 2u));
	EXPECT_EQ(sent[2].Timestamp(), TimestampBases[1] + (100u * TicksPerMs));
}

// The new layer's mapped timestamps lag the last sent one by 40 ms: the switch
// pushes them 33 ms past it (an extra offset of 6,570 ticks, below the limit
// of 75 ms).
TEST_F(SimulcastConsumerProcess, TimestampsOfALaggingLayerArePushedForward)
{
	const uint32_t lastTs = SwitchToLaggingLayer(40u);
	const uint32_t mappedTs = lastTs - (40u * TicksPerMs);
	const auto sent = Drain();

	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[1].Timestamp(), lastTs + (33u * TicksPerMs));
	EXPECT_EQ(sent[1].Timestamp() - mappedTs, 6570u);
	EXPECT_EQ(sent[1].Seq(), static_cast<uint16_t>(sent[0].Seq() + 1u));
	EXPECT_EQ(Dump()->currentSpatialLayer(), 0);
}

// 50 ms behind needs 7,470 ticks: refused once with another key-frame request;
// at the next key frame the consumer gives up on keeping the timestamps in
// order and switches with a push of one tick.
TEST_F(SimulcastConsumerProcess, ATooLateLayerIsRefusedOnceThenTakenAsItIs)
{
	const uint32_t lastTs = SwitchToLaggingLayer(50u);
	const uint32_t mappedTs = lastTs - (50u * TicksPerMs);
	auto sent = Drain();

	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(UpstreamPlis(), std::vector<uint32_t> { Ssrcs[0] });
	EXPECT_EQ(Dump()->currentSpatialLayer(), 2);

	Send(Rtp(0, 102, 100, Vp8(true, 3, 3, 0, false)));

	sent = Drain();

	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].Timestamp(), mappedTs + 1u);
	EXPECT_EQ(Dump()->currentSpatialLayer(), 0);
}

// The switch was decided while both layers had reports, but the reference's
// latest report carries no NTP time when the key frame comes: nothing relates
// the two any more. The new layer becomes the reference (its timestamps are
// pushed as for any lagging layer) instead of the worker aborting.
TEST_F(SimulcastConsumerProcess, AReferenceThatLostItsReportDoesNotStopTheSwitch)
{
	StartEncodings(/*withReports*/ true);
	ASSERT_TRUE(Consume(SimulcastOptions())->Accepted());
	UpstreamPlis();

	Send(Rtp(2, 101, 100, Vp8(true, 2, 2, 0, false)));
	SetPreferredLayers(0u, 0u, 0u);
	SendRtcp(SenderReport(2, 0u, /*ntpSeconds*/ 0u));
	EXPECT_EQ(UpstreamPlis(), std::vector<uint32_t> { Ssrcs[0] });

	// Layer 0's own timestamps are far behind layer 2's: refused once, then
	// taken.
	Send(Rtp(0, 101, 133, Vp8(true, 2, 2, 0, false)));
	Send(Rtp(0, 102, 166, Vp8(true, 3, 3, 0, false)));
	Send(Rtp(0, 103, 200, Vp8(false, 4, 4, 0, false)));

	const auto sent = Drain();

	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(sent[1].Timestamp(), TimestampBases[0] + (166u * TicksPerMs) + 1u);
	EXPECT_EQ(sent[2].Timestamp(), TimestampBases[0] + (200u * TicksPerMs) + 1u);
	EXPECT_EQ(Dump()->currentSpatialLayer(), 0);
}

TEST_F(SimulcastConsumerProcess, ALayerWithoutSenderReportsIsNotChosenWhileAnotherIsTheReference)
{
	StartEncodings(/*withReports*/ false);

	// Nothing relates the layers yet: the first target becomes the reference.
	ASSERT_TRUE(Consume(SimulcastOptions())->Accepted());
	EXPECT_EQ(UpstreamPlis(), std::vector<uint32_t> { Ssrcs[2] });

	SetPreferredLayers(1u, std::nullopt, 2u);
	SendRtcp(SenderReport(2));
	SendRtcp(SenderReport(0));

	// Layer 1 has no report: the reference stays the target, at its lowest
	// temporal layer as it is above the preferred one.
	EXPECT_THAT(UpstreamPlis(), ::testing::Not(::testing::Contains(Ssrcs[1])));
	EXPECT_EQ(Dump()->targetSpatialLayer(), 2);
	EXPECT_EQ(Dump()->targetTemporalLayer(), 0);

	// Its first report makes it a candidate.
	SendRtcp(SenderReport(1));
	EXPECT_THAT(UpstreamPlis(), ::testing::Contains(Ssrcs[1]));
	EXPECT_EQ(Dump()->targetSpatialLayer(), 1);
	EXPECT_EQ(Dump()->targetTemporalLayer(), 2);
}

TEST_F(SimulcastConsumerProcess, TemporalLayersAboveTheTargetAreDroppedWithoutGaps)
{
	StartEncodings(/*withReports*/ true);

	auto options = SimulcastOptions();

	options.preferredLayers = { { 2u, 0u } };

	ASSERT_TRUE(Consume(options)->Accepted());
	EXPECT_EQ(UpstreamPlis(), std::vector<uint32_t> { Ssrcs[2] });

	// A key frame, then the usual L1T3 pattern 2 1 2 0 2.
	const uint8_t tids[] { 0, 2, 1, 2, 0, 2 };

	for (uint16_t i = 0; i < 6u; ++i)
	{
		Send(Rtp(
			2, static_cast<uint16_t>(101 + i), 33u * i,
			Vp8(i == 0u, static_cast<uint16_t>(10 + i), static_cast<uint8_t>(1 + (i >= 4u)), tids[i], false)));
	}

	auto sent = Drain();

	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].Tid(), 0u);
	EXPECT_EQ(sent[1].Tid(), 0u);
	EXPECT_EQ(sent[1].Seq(), static_cast<uint16_t>(sent[0].Seq() + 1u));
	EXPECT_EQ(LayersChanges(), (std::vector<std::pair<int, int>> { { 2, 0 } }));

	// All temporal layers: no key frame needed, up at a layer-sync packet.
	SetPreferredLayers(2u, 2u, 2u);
	EXPECT_TRUE(UpstreamPlis().empty());

	const uint16_t lastSeq = sent[1].Seq();

	// Not a layer-sync packet: still dropped.
	Send(Rtp(2, 107, 200, Vp8(false, 16, 2, 1, false)));
	Send(Rtp(2, 108, 233, Vp8(false, 17, 2, 2, true)));
	Send(Rtp(2, 109, 266, Vp8(false, 18, 2, 1, false)));

	sent = Drain();

	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].Tid(), 2u);
	EXPECT_EQ(sent[1].Tid(), 1u);
	EXPECT_EQ(sent[0].Seq(), static_cast<uint16_t>(lastSeq + 1u));
	EXPECT_EQ(sent[1].Seq(), static_cast<uint16_t>(lastSeq + 2u));
	EXPECT_EQ(LayersChanges(), (std::vector<std::pair<int, int>> { { 2, 2 } }));
}

TEST_F(SimulcastConsumerProcess, ConstructionErrors)
{
	struct Case
	{
		std::string mimeType;
		std::string scalabilityMode;
		std::string reason;
	};

	const Case cases[] {
		{ "video/VP8", "L2T3",
			"encoding.spatialLayers does not match number of consumableRtpEncodings [method:transport.consume]" },
		{ "video/VP9", "L3T3", "video/VP9 codec not supported for simulcast [method:transport.consume]" },
		{ "video/AV1", "L3T1", "video/AV1 codec not supported for simulcast [method:transport.consume]" },
	};

	for (const auto& [mimeType, scalabilityMode, reason] : cases)
	{
		auto options = SimulcastOptions();

		options.mimeType = mimeType;
		options.scalabilityMode = scalabilityMode;

		const auto response = Consume(options);

		ASSERT_FALSE(response->Accepted()) << mimeType;
		EXPECT_EQ(response->Reason(), reason);
		// Nothing stays registered.
		EXPECT_FALSE(Request(Method::CONSUMER_DUMP, "c1")->Accepted());
	}

	// An H264 consumer is fine.
	auto options = SimulcastOptions();

	options.mimeType = "video/H264";
	options.codecParameters = { { "packetization-mode", 1 } };

	const auto response = Consume(options);

	EXPECT_TRUE(response->Accepted()) << response->Reason();
}
