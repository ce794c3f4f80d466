// The sending side of congestion control through a worker process, on
// 127.0.0.1:
// - which header extensions a plain transport's consumers carry on the wire
//   with transport-cc negotiated: video packets carry abs-send-time and the
//   transport-wide sequence number under the ids of the consumable form (the
//   extension kinds, which the consumer's peer negotiates), stamped when
//   sent; audio packets carry neither and take no sequence number;
// - "transport.setMaxOutgoingBitrate" moving a simulcast consumer down a
//   spatial layer (event 19) and back up when lifted, while a second router
//   of the worker receives the consumer as a transport-cc peer.
// Nothing rewrites the consumable form's ids into a consumer's own: the
// controlling side negotiates the consumer's extensions with those ids.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"
#include "tests/rtc/routing/SimulcastBweHarness.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"

namespace TransportBandwidthProcess
{
	using Bytes = std::vector<uint8_t>;
	using Uri = FBS::RtpParameters::RtpHeaderExtensionUri;
	using Clock = std::chrono::steady_clock;

	constexpr uint32_t VideoSsrc { 1111u };
	constexpr uint32_t AudioSsrc { 3333u };
	constexpr uint32_t VideoMappedSsrc { 5555u };
	constexpr uint32_t AudioMappedSsrc { 6666u };
	constexpr uint32_t VideoConsumerSsrc { 2222u };
	constexpr uint32_t AudioConsumerSsrc { 4444u };
	constexpr uint8_t VideoPayloadType { 96u };
	constexpr uint8_t AudioPayloadType { 100u };
	// The sender's own ids, unlike those of the consumable form.
	constexpr uint8_t SenderAudioLevelId { 1u };
	constexpr uint8_t SenderAbsSendTimeId { 2u };
	constexpr uint8_t SenderTransportWideCcId { 3u };
	// The consumable form's ids: the extension kinds.
	constexpr uint8_t AbsSendTimeId { 4u };
	constexpr uint8_t TransportWideCcId { 5u };
	constexpr uint8_t AudioLevelId { 6u };
	constexpr uint8_t AudioLevel { 0x9Au };

	// An RTP packet with a one-byte header extension block of the given
	// (id, value) pairs and a payload of the codec.
	Bytes WithExtensions(
		uint8_t payloadType, uint16_t seq, uint32_t ssrc, const std::vector<std::pair<uint8_t, Bytes>>& extensions)
	{
		auto bytes = PlainTest::RtpPacket(payloadType, seq, seq * 960u, ssrc, 0u);
		Bytes block;

		bytes[0] |= 0x10u;

		for (const auto& [id, value] : extensions)
		{
			block.push_back(static_cast<uint8_t>((id << 4) | (value.size() - 1u)));
			block.insert(block.end(), value.begin(), value.end());
		}

		block.resize((block.size() + 3u) / 4u * 4u, 0u);
		bytes.insert(bytes.end(), { 0xBE, 0xDE, 0x00, static_cast<uint8_t>(block.size() / 4u) });
		bytes.insert(bytes.end(), block.begin(), block.end());

		const Bytes payload = payloadType == VideoPayloadType ? Bytes { 0x10, 0x00, 0x9D, 0x01, 0x2A }
																													: Bytes { 0xFC, 0xFF, 0xFE };

		bytes.insert(bytes.end(), payload.begin(), payload.end());
		bytes.resize(bytes.size() + 200u, 0x55);

		return bytes;
	}

	// The value of a one-byte header extension, when the packet carries it.
	std::optional<Bytes> ExtensionOf(const Bytes& rtp, uint8_t id)
	{
		if (rtp.size() < 16u || (rtp[0] & 0x10u) == 0u)
		{
			return std::nullopt;
		}

		const size_t start = 12u + ((rtp[0] & 0x0Fu) * 4u);

		if (start + 4u > rtp.size() || rtp[start] != 0xBE || rtp[start + 1] != 0xDE)
		{
			return std::nullopt;
		}

		const size_t end = start + 4u + (((size_t { rtp[start + 2] } << 8) | rtp[start + 3]) * 4u);

		for (size_t offset { start + 4u }; offset < end && end <= rtp.size();)
		{
			if (rtp[offset] == 0u)
			{
				++offset;

				continue;
			}

			const uint8_t extId = rtp[offset] >> 4;
			const size_t len = (rtp[offset] & 0x0Fu) + 1u;

			if (extId == 15u)
			{
				break;
			}

			if (extId == id)
			{
				return Bytes(
					rtp.begin() + static_cast<ptrdiff_t>(offset + 1u),
					rtp.begin() + static_cast<ptrdiff_t>(offset + 1u + len));
			}

			offset += 1u + len;
		}

		return std::nullopt;
	}

	uint32_t SsrcOf(const Bytes& rtp)
	{
		return (uint32_t { rtp[8] } << 24) | (uint32_t { rtp[9] } << 16) | (uint32_t { rtp[10] } << 8) |
					 rtp[11];
	}

	struct Captured
	{
		Bytes rtp;
		Clock::time_point at;
	};

	class TransportWireExtensions : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(this->worker.AwaitRunning());
			Accept(Method::WORKER_CREATE_ROUTER, "", PlainTest::CreateRouter("r1"));

			PlainTest::PlainOptions inOptions;

			inOptions.comedia = true;

			const auto in = Accept(
				Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", PlainTest::CreatePlainTransport("in", inOptions));

			ASSERT_NE(in, nullptr);
			this->inPort = in->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();
			Accept(Method::TRANSPORT_PRODUCE, "in", Produce("video", VideoSource()));
			Accept(Method::TRANSPORT_PRODUCE, "in", Produce("audio", AudioSource()));
			Accept(
				Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1",
				PlainTest::CreatePlainTransport("out", PlainTest::PlainOptions {}));
			Accept(
				Method::PLAINTRANSPORT_CONNECT, "out", PlainTest::Connect({ "127.0.0.1", this->receiver.Port() }));
			Accept(Method::TRANSPORT_CONSUME, "out", Consume(VideoConsumer()));
			Accept(Method::TRANSPORT_CONSUME, "out", Consume(AudioConsumer()));
		}

		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		using Method = FBS::Request::Method;
		using Body = FBS::Request::Body;
		using Event = FBS::Notification::Event;

		std::shared_ptr<ReceivedMessage>
		Accept(Method method, const std::string& handlerId, const WorkerDriver::RequestBodyBuilder& body)
		{
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_TRUE(response && response->Accepted()) << (response ? response->Reason() : "no answer");

			return response;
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

		static WorkerDriver::RequestBodyBuilder Consume(const ConsumeRequests::Options& options)
		{
			return [options](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::pair { Body::Transport_ConsumeRequest,
													 ConsumeRequests::Write(builder, options).Union() };
			};
		}

		static ProducerHelpers::Description VideoSource()
		{
			ProducerHelpers::Description description;

			description.codecs = {
				{ "video/VP8", VideoPayloadType, 90000u, {}, { { "transport-cc", "" } } }
			};
			description.codecMappings = { { VideoPayloadType, VideoPayloadType } };
			description.encodings = { { VideoSsrc, "", std::nullopt, "", false } };
			description.encodingMappings = { { VideoSsrc, std::nullopt, VideoMappedSsrc } };
			description.headerExtensions = { { Uri::ABS_SEND_TIME, SenderAbsSendTimeId },
																			 { Uri::TRANSPORT_WIDE_CC_01, SenderTransportWideCcId } };

			return description;
		}

		static ProducerHelpers::Description AudioSource()
		{
			ProducerHelpers::Description description;

			description.kind = FBS::RtpParameters::MediaKind::AUDIO;
			description.codecs = {
				{ "audio/opus", AudioPayloadType, 48000u, {}, { { "transport-cc", "" } } }
			};
			description.codecMappings = { { AudioPayloadType, AudioPayloadType } };
			description.encodings = { { AudioSsrc, "", std::nullopt, "", false } };
			description.encodingMappings = { { AudioSsrc, std::nullopt, AudioMappedSsrc } };
			description.headerExtensions = { { Uri::SSRC_AUDIO_LEVEL, SenderAudioLevelId },
																			 { Uri::ABS_SEND_TIME, SenderAbsSendTimeId },
																			 { Uri::TRANSPORT_WIDE_CC_01, SenderTransportWideCcId } };

			return description;
		}

		static ConsumeRequests::Options VideoConsumer()
		{
			auto options = ConsumeRequests::Vp8();

			options.consumerId = "cv";
			options.producerId = "video";
			options.payloadType = VideoPayloadType;
			options.ssrc = VideoConsumerSsrc;
			options.consumableSsrcs = { VideoMappedSsrc };
			options.rtcpFeedback.emplace_back("transport-cc", "");
			options.headerExtensions = { { Uri::ABS_SEND_TIME, AbsSendTimeId },
																	 { Uri::TRANSPORT_WIDE_CC_01, TransportWideCcId } };

			return options;
		}

		static ConsumeRequests::Options AudioConsumer()
		{
			auto options = ConsumeRequests::Opus();

			options.consumerId = "ca";
			options.producerId = "audio";
			options.payloadType = AudioPayloadType;
			options.ssrc = AudioConsumerSsrc;
			options.consumableSsrcs = { AudioMappedSsrc };
			options.rtcpFeedback.emplace_back("transport-cc", "");
			options.headerExtensions = { { Uri::ABS_SEND_TIME, AbsSendTimeId },
																	 { Uri::TRANSPORT_WIDE_CC_01, TransportWideCcId },
																	 { Uri::SSRC_AUDIO_LEVEL, AudioLevelId } };

			return options;
		}

		// Sends `count` packets of each stream, a pair every 20 ms, carrying the
		// sender's own abs-send-time (zero) and sequence numbers, and keeps the
		// RTP that arrives at the receiver meanwhile.
		void SendMedia(uint16_t count)
		{
			uint16_t senderWideSeq { 1000u };

			for (uint16_t seq { 1u }; seq <= count; ++seq)
			{
				const Bytes absSendTime { 0x00, 0x00, 0x00 };

				this->sender.SendTo(
					this->inPort,
					WithExtensions(
						VideoPayloadType, seq, VideoSsrc,
						{ { SenderAbsSendTimeId, absSendTime },
							{ SenderTransportWideCcId, { static_cast<uint8_t>(senderWideSeq >> 8), static_cast<uint8_t>(senderWideSeq) } } }));
				++senderWideSeq;
				this->sender.SendTo(
					this->inPort,
					WithExtensions(
						AudioPayloadType, seq, AudioSsrc,
						{ { SenderAudioLevelId, { AudioLevel } },
							{ SenderAbsSendTimeId, absSendTime },
							{ SenderTransportWideCcId, { static_cast<uint8_t>(senderWideSeq >> 8), static_cast<uint8_t>(senderWideSeq) } } }));
				++senderWideSeq;
				Capture(std::chrono::milliseconds(20));
			}

			Capture(std::chrono::milliseconds(300));
		}

		void Capture(std::chrono::milliseconds within)
		{
			const auto deadline = Clock::now() + within;

			while (Clock::now() < deadline)
			{
				while (auto datagram = this->receiver.Receive(std::chrono::milliseconds(2)))
				{
					// RTCP (packet types 192 to 223 where RTP has its marker and
					// payload type) is not kept.
					if (datagram->size() >= 12u && ((*datagram)[1] < 192u || (*datagram)[1] > 223u))
					{
						this->captured.push_back({ std::move(*datagram), Clock::now() });
					}
				}
			}
		}

		WorkerDriver worker;
		PlainTest::PlainPeer sender;
		PlainTest::PlainPeer receiver;
		uint16_t inPort { 0u };
		std::vector<Captured> captured;
	};
} // namespace TransportBandwidthProcess

using TransportBandwidthProcess::AbsSendTimeId;
using TransportBandwidthProcess::AudioConsumerSsrc;
using TransportBandwidthProcess::AudioLevel;
using TransportBandwidthProcess::AudioLevelId;
using TransportBandwidthProcess::Bytes;
using TransportBandwidthProcess::ExtensionOf;
using TransportBandwidthProcess::SenderTransportWideCcId;
using TransportBandwidthProcess::SsrcOf;
using TransportBandwidthProcess::TransportWideCcId;
using TransportBandwidthProcess::TransportWireExtensions;
using TransportBandwidthProcess::VideoConsumerSsrc;

TEST_F(TransportWireExtensions, VideoCarriesStampedAbsSendTimeAndSequenceNumbersAudioNeither)
{
	constexpr uint16_t Count { 30u };

	SendMedia(Count);

	std::vector<const TransportBandwidthProcess::Captured*> video;
	size_t audio { 0u };
	std::vector<uint16_t> wideSeqs;

	for (const auto& packet : this->captured)
	{
		const auto wide = ExtensionOf(packet.rtp, TransportWideCcId);

		if (wide)
		{
			ASSERT_EQ(wide->size(), 2u);
			wideSeqs.push_back(static_cast<uint16_t>(((*wide)[0] << 8) | (*wide)[1]));
		}

		switch (SsrcOf(packet.rtp))
		{
			case VideoConsumerSsrc:
			{
				ASSERT_TRUE(wide.has_value());
				ASSERT_TRUE(ExtensionOf(packet.rtp, AbsSendTimeId).has_value());
				// The sender's own ids do not leave the worker.
				EXPECT_FALSE(ExtensionOf(packet.rtp, SenderTransportWideCcId).has_value());
				video.push_back(&packet);

				break;
			}

			case AudioConsumerSsrc:
			{
				// Audio is not part of the estimate: no number, no send time.
				EXPECT_FALSE(wide.has_value());
				EXPECT_FALSE(ExtensionOf(packet.rtp, AbsSendTimeId).has_value());
				EXPECT_EQ(ExtensionOf(packet.rtp, AudioLevelId), Bytes { AudioLevel });
				++audio;

				break;
			}

			default:;
		}
	}

	ASSERT_EQ(video.size(), Count);
	EXPECT_EQ(audio, Count);

	// Numbers 1, 2, 3... on every packet that carries the extension (probation
	// packets included), none skipped by the audio between them.
	for (size_t i { 0u }; i < wideSeqs.size(); ++i)
	{
		ASSERT_EQ(wideSeqs[i], i + 1u) << "packet " << i;
	}

	// abs-send-time is 6.18 fixed-point seconds, stamped at sending: the first
	// and the last video packet lie as far apart as they arrived, within the
	// scheduling noise of two processes.
	const auto absSendTime = [](const Bytes& rtp)
	{
		const auto value = *ExtensionOf(rtp, AbsSendTimeId);

		return (uint32_t { value[0] } << 16) | (uint32_t { value[1] } << 8) | value[2];
	};
	const uint32_t span = (absSendTime(video.back()->rtp) - absSendTime(video.front()->rtp)) & 0xFFFFFFu;
	const double spanMs = span * 1000.0 / (1u << 18);
	const double arrivalMs =
		std::chrono::duration<double, std::milli>(video.back()->at - video.front()->at).count();

	EXPECT_GT(spanMs, 0.0);
	EXPECT_NEAR(spanMs, arrivalMs, 100.0);
}

// Encodings of 100 kbps, 300 kbps and 1.2 Mbps under an initial estimate of
// 1.5 Mbps, which the receiving router's feedback keeps: the consumer sends the
// top encoding. A limit of 700 kbps leaves room for the middle one only. Once
// the limit is lifted the estimate stays where the limit held it until a probe
// finds more: the probe asked for by a raised maximum is never sent, so the
// rise waits for the periodic probing of a sender that uses much less than
// its estimate (every 5 s). It depends on the estimator's timing, so it runs
// with the real-peer tests, one at a time.
TEST(TransportMaxOutgoingBitrateRealPeer, LimitMovesSimulcastConsumerDownAndLiftingItBackUp)
{
	SimulcastBweHarness harness({ 100000u, 300000u, 1200000u });

	harness.SetUp();

	ASSERT_TRUE(harness.AwaitAvailableOutgoingBitrateAbove(1300000u, std::chrono::milliseconds(8000)))
		<< "available: " << harness.AvailableOutgoingBitrate();
	ASSERT_TRUE(harness.AwaitSpatialLayer(
		[](int16_t layer) { return layer == 2; }, std::chrono::milliseconds(3000)))
		<< ::testing::PrintToString(harness.spatialLayers);

	harness.SetMaxOutgoingBitrate(700000u);

	EXPECT_TRUE(harness.AwaitSpatialLayer(
		[](int16_t layer) { return layer == 1; }, std::chrono::milliseconds(3000)))
		<< ::testing::PrintToString(harness.spatialLayers);
	EXPECT_LE(harness.AvailableOutgoingBitrate(), 700000u);

	harness.SetMaxOutgoingBitrate(0u);

	// Up to 20 s: a downgrade that comes late holds upgrades back for 10 s,
	// and the periodic probe comes every 5 s.
	EXPECT_TRUE(harness.AwaitSpatialLayer(
		[](int16_t layer) { return layer == 2; }, std::chrono::milliseconds(20000)))
		<< ::testing::PrintToString(harness.spatialLayers)
		<< " available: " << harness.AvailableOutgoingBitrate();

	harness.TearDown();
}
