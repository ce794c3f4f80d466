// Congestion control through a worker process, on 127.0.0.1: a sender whose
// VP8 and Opus streams a comedia plain transport receives with transport-cc,
// and a receiver to which a second plain transport sends both through simple
// consumers that negotiate transport-cc. The receiver sees transport-wide
// sequence numbers 1, 2, 3... on every packet that carries the extension;
// the sender gets
// transport-wide feedback about every 100 ms, which tshark reads; the
// bandwidth estimation trace and the available outgoing bitrate appear.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/OutsideTool.hpp"
#include "tests/Tshark.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"

using namespace PlainTest;

namespace
{
	constexpr uint32_t VideoSsrc { 1111u };
	constexpr uint32_t AudioSsrc { 3333u };
	constexpr uint32_t VideoMappedSsrc { 5555u };
	constexpr uint32_t AudioMappedSsrc { 6666u };
	constexpr uint32_t VideoConsumerSsrc { 2222u };
	constexpr uint32_t AudioConsumerSsrc { 4444u };
	constexpr uint8_t VideoPayloadType { 96u };
	constexpr uint8_t AudioPayloadType { 100u };
	constexpr uint8_t AbsSendTimeId { 3u };
	constexpr uint8_t TransportWideCcId { 5u };

	// The media of PlainPeer.hpp with transport-cc feedback on the codec and
	// the abs-send-time and transport-wide-cc-01 header extensions.
	flatbuffers::Offset<FBS::RtpParameters::RtpParameters>
	CcRtpParameters(flatbuffers::FlatBufferBuilder& builder, const Media& media)
	{
		// The transport-cc feedback entry goes on every codec, whether or not `media.feedback` is
		// set; only the two nack entries depend on that flag.
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>> feedback {
			FBS::RtpParameters::CreateRtcpFeedbackDirect(builder, "transport-cc")
		};

		if (media.feedback)
		{
			feedback.push_back(FBS::RtpParameters::CreateRtcpFeedbackDirect(builder, "nack"));
			feedback.push_back(FBS::RtpParameters::CreateRtcpFeedbackDirect(builder, "nack", "pli"));
		}

		const std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> parameters;
		const std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> codecs {
			FBS::RtpParameters::CreateRtpCodecParametersDirect(
				builder, media.mimeType.c_str(), media.payloadType, media.clockRate,
				media.channels ? flatbuffers::Optional<uint8_t>(*media.channels) : flatbuffers::nullopt,
				&parameters, &feedback)
		};
		// These ids must match the bytes that CcPacket writes, or the transport would not find the
		// transport-wide sequence number in the sender's packets.
		const std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>>
			extensions {
				FBS::RtpParameters::CreateRtpHeaderExtensionParametersDirect(
					builder, FBS::RtpParameters::RtpHeaderExtensionUri::ABS_SEND_TIME, AbsSendTimeId),
				FBS::RtpParameters::CreateRtpHeaderExtensionParametersDirect(
					builder, FBS::RtpParameters::RtpHeaderExtensionUri::TRANSPORT_WIDE_CC_01,
					TransportWideCcId),
			};
		const std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodings {
			FBS::RtpParameters::CreateRtpEncodingParametersDirect(builder, media.ssrc)
		};
		const auto rtcp = FBS::RtpParameters::CreateRtcpParametersDirect(builder, "quorvel", true);

		return FBS::RtpParameters::CreateRtpParametersDirect(
			builder, nullptr, &codecs, &extensions, &encodings, rtcp);
	}

	WorkerDriver::RequestBodyBuilder
	CcProduce(const std::string& producerId, const Media& media, uint32_t mappedSsrc)
	{
		// The lambda captures its arguments by value because it runs later, when the request is
		// built, after this call has returned.
		return [producerId, media, mappedSsrc](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto rtpParameters = CcRtpParameters(builder, media);
			// The payload type maps to itself, and the encoding maps the sender's SSRC to
			// `mappedSsrc`; CcConsume later names that mapped SSRC as the consumable encoding.
			const std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecs {
				FBS::RtpParameters::CreateCodecMapping(builder, media.payloadType, media.payloadType)
			};
			const std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodings {
				FBS::RtpParameters::CreateEncodingMappingDirect(
					builder, nullptr, media.ssrc, nullptr, mappedSsrc)
			};
			const auto mapping = FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecs, &encodings);

			return std::pair { Body::Transport_ProduceRequest,
												 FBS::Transport::CreateProduceRequestDirect(
													 builder, producerId.c_str(), media.kind, rtpParameters, mapping)
													 .Union() };
		};
	}

	WorkerDriver::RequestBodyBuilder CcConsume(
		const std::string& consumerId, const std::string& producerId, const Media& media,
		uint32_t mappedSsrc)
	{
		// The consumer's own parameters carry `media.ssrc`, which is the SSRC the receiver sees,
		// while `consumable` carries the producer's mapped SSRC, which ties this consumer to that
		// producer.
		return [consumerId, producerId, media, mappedSsrc](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto rtpParameters = CcRtpParameters(builder, media);
			const std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> consumable {
				FBS::RtpParameters::CreateRtpEncodingParametersDirect(builder, mappedSsrc)
			};

			return std::pair { Body::Transport_ConsumeRequest,
												 FBS::Transport::CreateConsumeRequestDirect(
													 builder, consumerId.c_str(), producerId.c_str(), media.kind,
													 rtpParameters, FBS::RtpParameters::Type::SIMPLE, &consumable)
													 .Union() };
		};
	}

	// An RTP packet with a one-byte header extension block holding
	// abs-send-time and the sender's own transport-wide sequence number.
	std::vector<uint8_t> CcPacket(uint8_t payloadType, uint16_t seq, uint32_t ssrc, uint16_t wideSeq)
	{
		// The RTP timestamp advances by 3000 per sequence number, so seq 2 gets timestamp 6000.
		auto bytes = RtpPacket(payloadType, seq, seq * 3000u, ssrc, 0u);

		// Setting the X bit announces the header extension block that follows the fixed header.
		bytes[0] |= 0x10u;

		// This is a one-byte-profile block of 2 words (8 bytes): id 3 with L=2 holds three zero
		// bytes, id 5 with L=1 holds `wideSeq` big-endian (258 becomes 0x01 0x02), and one zero
		// byte pads the block to 8.
		const std::vector<uint8_t> extension {
			0xBE,
			0xDE,
			0x00,
			0x02,
			static_cast<uint8_t>(AbsSendTimeId << 4 | 2u),
			0x00,
			0x00,
			0x00,
			static_cast<uint8_t>(TransportWideCcId << 4 | 1u),
			static_cast<uint8_t>(wideSeq >> 8),
			static_cast<uint8_t>(wideSeq),
			0x00,
		};
		const std::vector<uint8_t> payload = payloadType == VideoPayloadType
																					 ? std::vector<uint8_t> { 0x10, 0x00, 0x9D, 0x01, 0x2A }
																					 : std::vector<uint8_t> { 0xFC, 0xFF, 0xFE };

		bytes.insert(bytes.end(), extension.begin(), extension.end());
		bytes.insert(bytes.end(), payload.begin(), payload.end());
		// Adding 200 filler bytes gives each packet some size, so the estimator has bytes to
		// count.
		bytes.resize(bytes.size() + 200u, 0x55);

		return bytes;
	}

	bool IsRtcp(const std::vector<uint8_t>& data)
	{
		// This accepts second bytes 192–223 as RTCP; payload types 96 and 100 fall outside that
		// range with or without the marker bit, so media is never taken for RTCP.
		return data.size() >= 4u && (data[1] & 0xE0u) == 0xC0u;
	}

	uint32_t SsrcOf(const std::vector<uint8_t>& rtp)
	{
		// The SSRC is read big-endian from bytes 8–11, so the caller must pass at least 12 bytes.
		return uint32_t { rtp[8] } << 24 | uint32_t { rtp[9] } << 16 | uint32_t { rtp[10] } << 8 | rtp[11];
	}

	// The value of a one-byte header extension of a received RTP packet.
	std::optional<std::vector<uint8_t>> ExtensionOf(const std::vector<uint8_t>& rtp, uint8_t id)
	{
		if (rtp.size() < 12u || (rtp[0] & 0x10u) == 0u)
		{
			return std::nullopt;
		}

		// The extension block starts after the 12-byte fixed header and the CSRC list (CC × 4
		// bytes); with CC 0 that is byte 12.
		const size_t start = 12u + (rtp[0] & 0x0Fu) * 4u;

		// Only the one-byte profile (0xBEDE) is parsed, and a block too short for its own header
		// yields nothing.
		if (start + 4u > rtp.size() || rtp[start] != 0xBE || rtp[start + 1] != 0xDE)
		{
			return std::nullopt;
		}

		// The length field counts 32-bit words after the block header, so length 2 gives end =
		// start + 12; the `end <= rtp.size()` test makes a truncated block yield nothing.
		const size_t end = start + 4u + (size_t { rtp[start + 2] } << 8 | rtp[start + 3]) * 4u;
		size_t offset = start + 4u;

		while (offset < end && end <= rtp.size())
		{
			// Zero bytes are padding between elements and carry no id.
			if (rtp[offset] == 0u)
			{
				++offset;

				continue;
			}

			const uint8_t extId = rtp[offset] >> 4;
			// L encodes length minus one, so an element holds 1 to 16 bytes.
			const size_t len = (rtp[offset] & 0x0Fu) + 1u;

			// Id 15 ends parsing of the block.
			if (extId == 15u)
			{
				break;
			}

			if (extId == id)
			{
				return std::vector<uint8_t>(
					rtp.begin() + static_cast<ptrdiff_t>(offset + 1u),
					rtp.begin() + static_cast<ptrdiff_t>(offset + 1u + len));
			}

			offset += 1u + len;
		}

		return std::nullopt;
	}

	// The transport-wide feedback packets of a compound, each as its own bytes.
	std::vector<std::vector<uint8_t>> TransportFeedbackOf(const std::vector<uint8_t>& compound)
	{
		std::vector<std::vector<uint8_t>> found;
		size_t offset { 0u };

		// The loop walks the compound packet one RTCP header at a time; it stops at a truncated
		// packet rather than reading past the end.
		while (offset + 4u <= compound.size())
		{
			// The header length is in words minus one, so a length of 4 means 20 bytes; the
			// minimum of 4 bytes guarantees the loop advances.
			const size_t len =
				(size_t { compound[offset + 2] } << 8 | compound[offset + 3]) * 4u + 4u;

			if (offset + len > compound.size())
			{
				break;
			}

			// Packet type 205 with format 15 (the low five bits of the first byte) is
			// transport-wide feedback; other RTCP packets in the compound are skipped.
			if (compound[offset + 1] == 205u && (compound[offset] & 0x1Fu) == 15u)
			{
				found.emplace_back(
					compound.begin() + static_cast<ptrdiff_t>(offset),
					compound.begin() + static_cast<ptrdiff_t>(offset + len));
			}

			offset += len;
		}

		return found;
	}

	class TransportCongestionControlProcess : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// With comedia, "in" is never connected; the feedback still reaches `sender` because
			// the transport answers the address its first packets came from.
			ASSERT_TRUE(this->worker.AwaitRunning());
			Accept(Method::WORKER_CREATE_ROUTER, "", CreateRouter("r1"));

			PlainOptions inOptions;

			inOptions.comedia = true;

			auto created =
				Accept(Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport("in", inOptions));

			ASSERT_NE(created, nullptr);
			this->inPort = created->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();
			// The producers must exist before the consume requests below, which name them by id
			// and by their mapped SSRCs.
			Accept(
				Method::TRANSPORT_PRODUCE, "in",
				CcProduce("video", Vp8(VideoSsrc, VideoPayloadType), VideoMappedSsrc));
			Accept(
				Method::TRANSPORT_PRODUCE, "in",
				CcProduce("audio", Opus(AudioSsrc, AudioPayloadType), AudioMappedSsrc));

			auto out = Accept(
				Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport("out", PlainOptions {}));

			ASSERT_NE(out, nullptr);
			// Connecting "out" to the receiver's port is what makes the consumers' packets arrive
			// at `receiver`.
			Accept(
				Method::PLAINTRANSPORT_CONNECT, "out", Connect({ "127.0.0.1", this->receiver.Port() }));
			Accept(
				Method::TRANSPORT_CONSUME, "out",
				CcConsume("cv", "video", Vp8(VideoConsumerSsrc, VideoPayloadType), VideoMappedSsrc));
			Accept(
				Method::TRANSPORT_CONSUME, "out",
				CcConsume("ca", "audio", Opus(AudioConsumerSsrc, AudioPayloadType), AudioMappedSsrc));
		}

		void TearDown() override
		{
			// The worker must exit with status 0 after the close notification.
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		std::shared_ptr<ReceivedMessage> Accept(
			Method method, const std::string& handlerId, const WorkerDriver::RequestBodyBuilder& body)
		{
			auto response = this->worker.Request(method, handlerId, body);

			// A rejection or missing answer is recorded without stopping the test, and the
			// response (possibly null) is returned, so callers that use it assert on it first.
			EXPECT_TRUE(response && response->Accepted())
				<< (response ? response->Reason() : "no answer");

			return response;
		}

		// Sends `count` packets of each stream, one pair every 20 ms, and keeps
		// what both peers receive meanwhile.
		void SendMedia(uint16_t count)
		{
			// Video and audio take consecutive sender numbers, so after `count` pairs
			// `senderWideSeq` is 2 × count + 1, for example 121 after 60.
			for (uint16_t seq { 1u }; seq <= count; ++seq)
			{
				this->sender.SendTo(
					this->inPort, CcPacket(VideoPayloadType, seq, VideoSsrc, this->senderWideSeq++));
				this->sender.SendTo(
					this->inPort, CcPacket(AudioPayloadType, seq, AudioSsrc, this->senderWideSeq++));
				Drain(std::chrono::milliseconds(20));
			}

			// The final 300 ms lets the last packets and the feedback they trigger arrive; 60
			// pairs take about 1.5 s in all.
			Drain(std::chrono::milliseconds(300));
		}

		void Drain(std::chrono::milliseconds within)
		{
			const auto deadline = std::chrono::steady_clock::now() + within;

			// Both sockets are polled without blocking, with a 2 ms sleep between rounds, until
			// the deadline.
			while (std::chrono::steady_clock::now() < deadline)
			{
				while (auto datagram = this->receiver.Receive(std::chrono::milliseconds(0)))
				{
					if (!IsRtcp(*datagram))
					{
						// The receiver keeps only RTP; the sender keeps only the transport-wide
						// feedback, stamped with its arrival time for the interval check.
						this->receiverRtp.push_back(*datagram);
					}
				}

				while (auto datagram = this->sender.Receive(std::chrono::milliseconds(0)))
				{
					if (IsRtcp(*datagram))
					{
						for (auto& feedback : TransportFeedbackOf(*datagram))
						{
							this->senderFeedback.push_back(std::move(feedback));
							this->feedbackTimes.push_back(std::chrono::steady_clock::now());
						}
					}
				}

				usleep(2000);
			}
		}

		WorkerDriver worker;
		PlainPeer sender;
		PlainPeer receiver;
		uint16_t inPort { 0u };
		// This holds the next number the sender will write, starting at 1.
		uint16_t senderWideSeq { 1u };
		std::vector<std::vector<uint8_t>> receiverRtp;
		std::vector<std::vector<uint8_t>> senderFeedback;
		std::vector<std::chrono::steady_clock::time_point> feedbackTimes;
	};
} // namespace

TEST_F(TransportCongestionControlProcess, SequenceNumbersSpanConsumersAndMediaFlows)
{
	constexpr uint16_t Count { 50u };

	SendMedia(Count);

	std::vector<uint16_t> wideSeqs;
	size_t video { 0u };
	size_t audio { 0u };

	for (const auto& rtp : this->receiverRtp)
	{
		const uint32_t ssrc = SsrcOf(rtp);

		// Packets are counted by consumer SSRC, so any packet with another SSRC counts toward
		// neither kind.
		video += ssrc == VideoConsumerSsrc ? 1u : 0u;
		audio += ssrc == AudioConsumerSsrc ? 1u : 0u;

		const auto wide = ExtensionOf(rtp, TransportWideCcId);

		// Packets without the extension take no number.
		if (ssrc == VideoConsumerSsrc)
		{
			// The video consumer must carry the extension on every packet; audio packets are only
			// numbered when they do.
			ASSERT_TRUE(wide.has_value());
		}

		if (!wide)
		{
			continue;
		}

		ASSERT_EQ(wide->size(), 2u);
		wideSeqs.push_back(static_cast<uint16_t>((*wide)[0] << 8 | (*wide)[1]));
	}

	// Every packet of both consumers arrives (probation packets may come too).
	EXPECT_EQ(video, Count);
	EXPECT_EQ(audio, Count);
	ASSERT_FALSE(wideSeqs.empty());

	// The out transport numbers its packets itself from 1 with no gaps, and this check also relies
	// on loopback delivering them in order.
	for (size_t i { 0u }; i < wideSeqs.size(); ++i)
	{
		ASSERT_EQ(wideSeqs[i], i + 1u) << "packet " << i;
	}
}

TEST_F(TransportCongestionControlProcess, ProducerGetsTransportFeedbackEveryHundredMs)
{
	QUORVEL_REQUIRE_TOOL("tshark");

	SendMedia(60u);

	// About 1.5 s of media: a feedback every ~100 ms.
	ASSERT_GE(this->senderFeedback.size(), 8u);

	for (size_t i { 1u }; i < this->feedbackTimes.size(); ++i)
	{
		const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
			this->feedbackTimes[i] - this->feedbackTimes[i - 1u]);

		// Several feedback packets from one datagram share nearly the same arrival time, so only
		// an upper bound on the gap is checked.
		EXPECT_LE(gap.count(), 400) << "feedback " << i;
	}

	// An independent dissector reads them: media SSRC, sequence numbers that
	// cover what the sender sent, and no malformed packet.
	std::vector<std::vector<uint8_t>> datagrams;

	for (const auto& feedback : this->senderFeedback)
	{
		// This is an 8-byte UDP header with both ports 5004 (0x138C), the length as header plus
		// payload, and a zero checksum, which means none for IPv4.
		std::vector<uint8_t> datagram(8u, 0u);

		datagram[0] = 0x13;
		datagram[1] = 0x8C;
		datagram[2] = 0x13;
		datagram[3] = 0x8C;
		datagram[4] = static_cast<uint8_t>((8u + feedback.size()) >> 8);
		datagram[5] = static_cast<uint8_t>(8u + feedback.size());
		datagram.insert(datagram.end(), feedback.begin(), feedback.end());
		datagrams.push_back(std::move(datagram));
	}

	const std::filesystem::path path =
		std::filesystem::temp_directory_path() /
		("quorvel-tcc-feedback-" + std::to_string(::getpid()) + ".pcap");

	// 17 is the IP protocol number of UDP.
	Tshark::WriteRawIpv4Capture(path, 17u, datagrams);

	// `-d` makes the dissector decode port 5004 as RTCP, since nothing else marks these datagrams
	// as RTCP.
	const auto frames = Tshark::Dissect(
		path, "-d udp.port==5004,rtcp",
		{ "rtcp.rtpfb.fmt", "rtcp.rtpfb.transportcc.baseseq", "rtcp.rtpfb.transportcc.statuscount",
			"rtcp.rtpfb.transportcc.pktcount", "_ws.malformed", "_ws.expert.message" });

	// The capture is removed before the assertions, so a failing check does not leave the file
	// behind.
	std::filesystem::remove(path);

	ASSERT_EQ(frames.size(), this->senderFeedback.size());

	uint32_t covered { 0u };
	std::set<uint32_t> feedbackCounts;

	for (const auto& frame : frames)
	{
		EXPECT_EQ(frame.at("rtcp.rtpfb.fmt"), "15");
		EXPECT_EQ(frame.at("_ws.malformed"), "");
		EXPECT_EQ(frame.at("_ws.expert.message"), "");

		const uint32_t base = std::stoul(frame.at("rtcp.rtpfb.transportcc.baseseq"));
		const uint32_t status = std::stoul(frame.at("rtcp.rtpfb.transportcc.statuscount"));

		EXPECT_GE(base, 1u);
		// A feedback covers sequence numbers base through base + status − 1; for example, base 95
		// with 26 statuses reaches 120, the last number sent after 60 pairs.
		covered = std::max(covered, base + status - 1u);
		feedbackCounts.insert(std::stoul(frame.at("rtcp.rtpfb.transportcc.pktcount")));
	}

	// The last sequence number sent was reported; every feedback has its own count.
	EXPECT_EQ(covered, this->senderWideSeq - 1u);
	// A set the same size as the frames means no feedback packet count repeats.
	EXPECT_EQ(feedbackCounts.size(), frames.size());
}

TEST_F(TransportCongestionControlProcess, BweTraceAndAvailableOutgoingBitrate)
{
	// The trace is enabled on "out", the transport that sends media and so runs the bandwidth
	// estimation.
	Accept(
		Method::TRANSPORT_ENABLE_TRACE_EVENT, "out",
		[](flatbuffers::FlatBufferBuilder& builder)
		{
			const std::vector<FBS::Transport::TraceEventType> events {
				FBS::Transport::TraceEventType::BWE
			};

			return std::pair { Body::Transport_EnableTraceEventRequest,
												 FBS::Transport::CreateEnableTraceEventRequestDirect(builder, &events)
													 .Union() };
		});

	SendMedia(25u);

	// This waits for the first BWE trace from "out", which the media sent above must trigger.
	auto trace = this->worker.AwaitNotification("out", Event::TRANSPORT_TRACE);

	ASSERT_NE(trace, nullptr);

	const auto* notification =
		trace->Notification()->body_as<FBS::Transport::TraceNotification>();

	ASSERT_NE(notification, nullptr);
	EXPECT_EQ(notification->type(), FBS::Transport::TraceEventType::BWE);
	EXPECT_EQ(notification->direction(), FBS::Common::TraceDirection::DIRECTION_OUT);
	EXPECT_GT(notification->timestamp(), 0u);

	const auto* info = notification->info_as_BweTraceInfo();

	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->bweType(), FBS::Transport::BweType::TRANSPORT_CC);
	// The client starts from the default initial 600 kbps, never below 30 kbps.
	EXPECT_EQ(info->startBitrate(), 600000u);
	EXPECT_GE(info->minBitrate(), 30000u);
	EXPECT_GE(info->availableBitrate(), 30000u);
	EXPECT_GT(info->maxBitrate(), 0u);
	EXPECT_GT(info->desiredBitrate(), 0u) << "the consumers want their streams";
	EXPECT_GE(info->maxBitrate(), info->minBitrate());

	auto stats = Accept(Method::TRANSPORT_GET_STATS, "out", nullptr);

	ASSERT_NE(stats, nullptr);

	const auto* base = stats->Body<FBS::PlainTransport::GetStatsResponse>()->base();

	// "out" sends to consumers, so its stats carry an available outgoing bitrate.
	ASSERT_TRUE(base->availableOutgoingBitrate().has_value());
	EXPECT_GE(*base->availableOutgoingBitrate(), 30000u);
	// The receiving transport runs a transport-cc server, not REMB.
	EXPECT_FALSE(base->availableIncomingBitrate().has_value());

	auto inStats = Accept(Method::TRANSPORT_GET_STATS, "in", nullptr);

	ASSERT_NE(inStats, nullptr);
	EXPECT_FALSE(inStats->Body<FBS::PlainTransport::GetStatsResponse>()
								 ->base()
								 ->availableOutgoingBitrate()
								 .has_value())
		<< "nothing is consumed there";
}
