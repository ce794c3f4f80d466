#pragma once

// A worker whose plain transport sends a simulcast consumer to a real
// transport-cc receiver, for tests of the outgoing bandwidth estimate:
//
//   router r1: direct transport "t1" with the simulcast producer "p1", fed
//              by the test through "producer.send" (a SimulcastFeed, so the
//              source does not share the network under test);
//              plain transport "out" with the simulcast consumer "c1", which
//              negotiates transport-cc, connected to "rx";
//   router r2: comedia plain transport "rx" with the producer "rxp" of the
//              consumer's stream, which negotiates transport-cc: the worker
//              answers "out" with transport-wide feedback, as a browser would.
//
//   SimulcastBweHarness harness({ 150000u, 500000u, 1200000u });
//   harness.SetUp();
//   EXPECT_TRUE(harness.AwaitSpatialLayer([](int16_t layer) { return layer == 2; }, 3s));

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"
#include "tests/rtc/routing/SimulcastFeed.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"

class SimulcastBweHarness
{
public:
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;
	using Event = FBS::Notification::Event;
	using Uri = FBS::RtpParameters::RtpHeaderExtensionUri;
	using Clock = std::chrono::steady_clock;

	static constexpr uint32_t ConsumerSsrc { 7777u };
	static constexpr uint32_t ReceivedMappedSsrc { 8888u };
	// The consumable form's ids, which the consumer's peer negotiates.
	static constexpr uint8_t AbsSendTimeId { 4u };
	static constexpr uint8_t TransportWideCcId { 5u };
	// Room for the top encoding from the start, as a transport that knows its
	// path would be given.
	static constexpr uint32_t InitialAvailableOutgoingBitrate { 1500000u };

public:
	explicit SimulcastBweHarness(std::array<uint32_t, 3> bitrates) : feed(bitrates) {}

	// Builds the routers, transports, producers and the consumer; then the
	// feed runs whenever the harness waits.
	void SetUp()
	{
		ASSERT_TRUE(this->worker.AwaitRunning());

		for (const char* routerId : { "r1", "r2" })
		{
			Accept(Method::WORKER_CREATE_ROUTER, "", PlainTest::CreateRouter(routerId));
		}

		Accept(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", DirectTransport("t1"));
		Accept(Method::TRANSPORT_PRODUCE, "t1", Produce("p1", SourceDescription()));

		PlainTest::PlainOptions rxOptions;

		rxOptions.comedia = true;

		const auto rx = Accept(
			Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r2", PlainTest::CreatePlainTransport("rx", rxOptions));

		ASSERT_NE(rx, nullptr);
		Accept(Method::TRANSPORT_PRODUCE, "rx", Produce("rxp", ReceiverDescription()));
		PlainTest::PlainOptions outOptions;

		outOptions.initialAvailableOutgoingBitrate = InitialAvailableOutgoingBitrate;
		Accept(
			Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", PlainTest::CreatePlainTransport("out", outOptions));
		Accept(
			Method::PLAINTRANSPORT_CONNECT, "out",
			PlainTest::Connect(
				{ "127.0.0.1", rx->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort() }));

		// The first frames and sender reports make the producer's streams.
		Pump(Clock::now());
		Accept(
			Method::TRANSPORT_CONSUME, "out",
			[](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::pair { Body::Transport_ConsumeRequest,
													 ConsumeRequests::Write(builder, ConsumerOptions()).Union() };
			});
	}

	void TearDown()
	{

		this->worker.Notify(Event::WORKER_CLOSE, "");
		EXPECT_EQ(this->worker.Wait(), 0);
	}

	std::shared_ptr<ReceivedMessage> Accept(
		Method method, const std::string& handlerId, const WorkerDriver::RequestBodyBuilder& body)
	{
		auto response = this->worker.Request(method, handlerId, body);

		EXPECT_TRUE(response && response->Accepted()) << (response ? response->Reason() : "no answer");

		return response;
	}

	void SetMaxOutgoingBitrate(uint32_t bitrate)
	{
		Accept(
			Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE, "out",
			[bitrate](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::pair {
					Body::Transport_SetMaxOutgoingBitrateRequest,
					FBS::Transport::CreateSetMaxOutgoingBitrateRequest(builder, bitrate).Union()
				};
			});
	}

	// Feeds the producer until the consumer's spatial layer (-1: none), as
	// its last layers-change event gave it, is one that `wanted` accepts;
	// false when none is in time. Every spatial layer announced meanwhile
	// lands in `spatialLayers`.
	bool AwaitSpatialLayer(const std::function<bool(int16_t)>& wanted, std::chrono::milliseconds within)
	{
		const auto deadline = Clock::now() + within;

		if (!this->spatialLayers.empty() && wanted(this->spatialLayers.back()))
		{
			return true;
		}

		while (Clock::now() < deadline)
		{
			Pump(Clock::now());

			const auto message = this->worker.AwaitNotification(
				"c1", Event::CONSUMER_LAYERS_CHANGE, std::chrono::milliseconds(5));

			if (!message)
			{
				continue;
			}

			const auto* layers =
				message->Notification()->body_as_Consumer_LayersChangeNotification()->layers();
			const int16_t spatial = layers ? static_cast<int16_t>(layers->spatialLayer()) : -1;

			this->spatialLayers.push_back(spatial);

			if (wanted(spatial))
			{
				return true;
			}
		}

		return false;
	}

	// Feeds the producer until the consumer's transport estimates more than
	// `bitrate`; false when it does not in time.
	bool AwaitAvailableOutgoingBitrateAbove(uint32_t bitrate, std::chrono::milliseconds within)
	{
		const auto deadline = Clock::now() + within;

		while (Clock::now() < deadline)
		{
			if (AvailableOutgoingBitrate() > bitrate)
			{
				return true;
			}

			Feed(std::chrono::milliseconds(100));
		}

		return false;
	}

	// Feeds the producer for a while, keeping the layers announced meanwhile.
	void Feed(std::chrono::milliseconds duration)
	{
		AwaitSpatialLayer([](int16_t /*layer*/) { return false; }, duration);
	}

	// The estimate the consumer's transport reports in its statistics.
	uint32_t AvailableOutgoingBitrate()
	{
		const auto stats = Accept(Method::TRANSPORT_GET_STATS, "out", nullptr);
		const auto* base = stats->Body<FBS::PlainTransport::GetStatsResponse>()->base();

		return base->availableOutgoingBitrate().value_or(0u);
	}

private:
	static WorkerDriver::RequestBodyBuilder DirectTransport(const std::string& transportId)
	{
		return [transportId](flatbuffers::FlatBufferBuilder& builder)
		{
			FBS::Transport::OptionsBuilder base(builder);

			base.add_direct(true);

			const auto baseOffset = base.Finish();
			const auto options = FBS::DirectTransport::CreateDirectTransportOptions(builder, baseOffset);

			return std::pair {
				Body::Router_CreateDirectTransportRequest,
				FBS::Router::CreateCreateDirectTransportRequestDirect(builder, transportId.c_str(), options)
					.Union()
			};
		};
	}

	static WorkerDriver::RequestBodyBuilder
	Produce(const std::string& producerId, const ProducerHelpers::Description& description)
	{
		return [producerId, description](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { Body::Transport_ProduceRequest,
												 ProducerHelpers::Build(builder, producerId, description).Union() };
		};
	}

	// Three VP8 encodings of one temporal layer, with NACK and PLI.
	static ProducerHelpers::Description SourceDescription()
	{
		ProducerHelpers::Description description;

		description.codecs = { { "video/VP8",
														 SimulcastFeed::PayloadType,
														 90000u,
														 {},
														 { { "nack", "" }, { "nack", "pli" } } } };
		description.codecMappings = { { SimulcastFeed::PayloadType, SimulcastFeed::PayloadType } };

		for (size_t layer { 0u }; layer < SimulcastFeed::Ssrcs.size(); ++layer)
		{
			description.encodings.push_back({ SimulcastFeed::Ssrcs[layer], "", std::nullopt, "L1T1", false });
			description.encodingMappings.push_back(
				{ SimulcastFeed::Ssrcs[layer], std::nullopt, SimulcastFeed::MappedSsrcs[layer] });
		}

		return description;
	}

	// The consumer's stream as its peer receives it, with transport-cc.
	static ProducerHelpers::Description ReceiverDescription()
	{
		ProducerHelpers::Description description;

		description.codecs = {
			{ "video/VP8", SimulcastFeed::PayloadType, 90000u, {}, { { "transport-cc", "" } } }
		};
		description.codecMappings = { { SimulcastFeed::PayloadType, SimulcastFeed::PayloadType } };
		description.encodings = { { ConsumerSsrc, "", std::nullopt, "", false } };
		description.encodingMappings = { { ConsumerSsrc, std::nullopt, ReceivedMappedSsrc } };
		description.headerExtensions = { { Uri::ABS_SEND_TIME, AbsSendTimeId },
																		 { Uri::TRANSPORT_WIDE_CC_01, TransportWideCcId } };

		return description;
	}

	static ConsumeRequests::Options ConsumerOptions()
	{
		auto options = ConsumeRequests::Vp8();

		options.type = FBS::RtpParameters::Type::SIMULCAST;
		options.payloadType = SimulcastFeed::PayloadType;
		options.ssrc = ConsumerSsrc;
		options.scalabilityMode = "L3T1";
		options.consumableSsrcs = { SimulcastFeed::MappedSsrcs.begin(),
																SimulcastFeed::MappedSsrcs.end() };
		options.rtcpFeedback.emplace_back("transport-cc", "");
		options.headerExtensions = { { Uri::ABS_SEND_TIME, AbsSendTimeId },
																 { Uri::TRANSPORT_WIDE_CC_01, TransportWideCcId } };

		return options;
	}

	// Sends the frames due by `now`, and sender reports once a second.
	void Pump(Clock::time_point now)
	{
		this->feed.Pump(now, [this](const SimulcastFeed::Bytes& rtp) { Send(rtp); });

		if (now < this->nextReports)
		{
			return;
		}

		this->nextReports = now + std::chrono::seconds(1);

		for (const auto& report : this->feed.SenderReports(now))
		{
			this->worker.Notify(
				Event::TRANSPORT_SEND_RTCP, "t1",
				[&report](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair {
						FBS::Notification::Body::Transport_SendRtcpNotification,
						FBS::Transport::CreateSendRtcpNotificationDirect(builder, &report).Union()
					};
				});
		}
	}

	void Send(const SimulcastFeed::Bytes& rtp)
	{
		this->worker.Notify(
			Event::PRODUCER_SEND, "p1",
			[&rtp](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::pair { FBS::Notification::Body::Producer_SendNotification,
													 FBS::Producer::CreateSendNotificationDirect(builder, &rtp).Union() };
			});
	}

public:
	WorkerDriver worker;
	SimulcastFeed feed;
	Clock::time_point nextReports;
	std::vector<int16_t> spatialLayers;
};
