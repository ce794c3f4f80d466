// Media between two direct transports of a worker process, driven through
// its channel: what "producer.send" on one makes a simple consumer on the
// other emit, the RTCP it answers ("transport.sendRtcp"), and the producer's
// pause and close as the consumer reports them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"

namespace
{
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;
	using Event = FBS::Notification::Event;
	using Bytes = std::vector<uint8_t>;

	// The producer sends on AudioSsrc or VideoSsrc, and its mapping renames these to the mapped
	// SSRCs that the consumer lists as consumable. The consumer emits on ConsumerSsrc, which
	// equals the ConsumeRequests default ssrc.
	constexpr uint32_t AudioSsrc { 11111111u };
	constexpr uint32_t AudioMappedSsrc { 5555u };
	constexpr uint32_t VideoSsrc { 22222222u };
	constexpr uint32_t VideoMappedSsrc { 6666u };
	constexpr uint32_t ConsumerSsrc { 1111u };

	const Bytes OpusFrame { 0x78, 0x01, 0x02, 0x03 };
	const Bytes OpusDtx { 0x78 };
	const Bytes Vp8KeyFrame { 0x10, 0x00, 0x9D, 0x01, 0x2A };
	const Bytes Vp8DeltaFrame { 0x10, 0x01, 0x00, 0x00, 0x00 };

	// Appends the value big-endian, most significant byte first, so 0x01020304 gives 01 02 03 04,
	// the network order RTP and RTCP use.
	void Put32(Bytes& bytes, uint32_t value)
	{
		for (int shift = 24; shift >= 0; shift -= 8)
		{
			bytes.push_back(static_cast<uint8_t>(value >> shift));
		}
	}

	// Builds a 12-byte RTP header with no CSRCs, extension, padding or marker. 0x80 is version 2,
	// followed by the payload type, then the big-endian sequence number, timestamp and SSRC, then
	// the payload. For example, seq 500 gives 0x01 0xF4.
	Bytes Rtp(uint8_t payloadType, uint16_t seq, uint32_t timestamp, uint32_t ssrc, const Bytes& payload)
	{
		Bytes bytes { 0x80, payloadType, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq) };

		Put32(bytes, timestamp);
		Put32(bytes, ssrc);
		bytes.insert(bytes.end(), payload.begin(), payload.end());

		return bytes;
	}

	// Four bytes of padding and nothing else.
	Bytes PaddingOnly(uint8_t payloadType, uint16_t seq, uint32_t timestamp, uint32_t ssrc)
	{
		auto bytes = Rtp(payloadType, seq, timestamp, ssrc, { 0x00, 0x00, 0x00, 0x04 });

		// Sets the padding bit, making the first byte 0xA0. RTP takes the last payload byte, here
		// 4, as the padding length, so all four payload bytes count as padding.
		bytes[0] |= 0x20;

		return bytes;
	}

	// A received RTP packet as the consumer's notification carries it.
	struct Received
	{
		explicit Received(const std::shared_ptr<ReceivedMessage>& message)
		{
			// Copies the bytes out, so the accessors below read only this vector.
			const auto* data = message->Notification()->body_as_Consumer_RtpNotification()->data();

			this->bytes.assign(data->begin(), data->end());
		}

		// Takes the low seven bits of the second byte; the top bit is the marker.
		uint8_t PayloadType() const { return this->bytes[1] & 0x7F; }
		uint16_t Seq() const { return static_cast<uint16_t>((this->bytes[2] << 8) | this->bytes[3]); }
		uint32_t Read32(size_t offset) const
		{
			return (uint32_t { this->bytes[offset] } << 24) | (uint32_t { this->bytes[offset + 1] } << 16) |
						 (uint32_t { this->bytes[offset + 2] } << 8) | uint32_t { this->bytes[offset + 3] };
		}
		uint32_t Timestamp() const { return Read32(4); }
		uint32_t Ssrc() const { return Read32(8); }
		// After the CSRCs and the extension block the producer added.
		Bytes Payload() const
		{
			// The fixed header is 12 bytes plus 4 per CSRC, with the CSRC count in the first
			// byte's low four bits.
			size_t offset = 12u + (4u * (this->bytes[0] & 0x0Fu));

			// With the X bit set, the length in bytes offset+2..3 counts 32-bit words after the
			// 4-byte extension header. For example, a length of 1 skips 8 bytes.
			if ((this->bytes[0] & 0x10u) != 0u)
			{
				offset += 4u + (4u * ((this->bytes[offset + 2] << 8) | this->bytes[offset + 3]));
			}

			return { this->bytes.begin() + static_cast<std::ptrdiff_t>(offset), this->bytes.end() };
		}

		Bytes bytes;
	};

	class ConsumerProcess : public ::testing::Test
	{
	protected:
		// Every test starts with router r1 holding direct transports t1, used for producers, and
		// t2, used for consumers. A failed ASSERT here makes gtest skip the test body.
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
												// The base options are finished before the
												// DirectTransportOptions that refers to them, as
												// FlatBuffers nesting requires.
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

		// Tells the worker to close and expects Wait to return 0.
		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		// Records a non-fatal failure on a null response but still returns it to the caller.
		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_NE(response, nullptr);

			return response;
		}

		// "transport.produce" on t1 of an opus or a VP8 producer (NACK and PLI),
		// its payload type kept and its SSRC mapped.
		void Produce(const std::string& producerId, bool video, bool paused = false)
		{
			const auto response = Request(
				Method::TRANSPORT_PRODUCE, "t1",
				[&](flatbuffers::FlatBufferBuilder& builder)
				{
					namespace Rtp = FBS::RtpParameters;

					const uint8_t payloadType = video ? 96u : 100u;
					const std::vector<flatbuffers::Offset<Rtp::RtcpFeedback>> feedback {
						Rtp::CreateRtcpFeedbackDirect(builder, "nack", ""),
						Rtp::CreateRtcpFeedbackDirect(builder, "nack", "pli")
					};
					// Video gets NACK and NACK PLI feedback and no channel count; audio gets 2
					// channels and no feedback.
					const std::vector<flatbuffers::Offset<Rtp::RtpCodecParameters>> codecs {
						Rtp::CreateRtpCodecParametersDirect(
							builder, video ? "video/VP8" : "audio/opus", payloadType, video ? 90000u : 48000u,
							video ? flatbuffers::Optional<uint8_t>() : flatbuffers::Optional<uint8_t>(2u), nullptr,
							video ? &feedback : nullptr)
					};
					const std::vector<flatbuffers::Offset<Rtp::RtpHeaderExtensionParameters>> extensions;
					const std::vector<flatbuffers::Offset<Rtp::RtpEncodingParameters>> encodings {
						Rtp::CreateRtpEncodingParametersDirect(builder, video ? VideoSsrc : AudioSsrc)
					};
					const auto rtcp = Rtp::CreateRtcpParametersDirect(builder, "producer-cname");
					const auto rtpParameters =
						Rtp::CreateRtpParametersDirect(builder, nullptr, &codecs, &extensions, &encodings, rtcp);
					// The payload type maps to itself, so consumers see 96 or 100 unchanged. The
					// encoding mapping renames the sent SSRC to VideoMappedSsrc or
					// AudioMappedSsrc.
					const std::vector<flatbuffers::Offset<Rtp::CodecMapping>> codecMappings {
						Rtp::CreateCodecMapping(builder, payloadType, payloadType)
					};
					const std::vector<flatbuffers::Offset<Rtp::EncodingMapping>> encodingMappings {
						Rtp::CreateEncodingMappingDirect(
							builder, nullptr, video ? VideoSsrc : AudioSsrc, nullptr,
							video ? VideoMappedSsrc : AudioMappedSsrc)
					};
					const auto mapping = Rtp::CreateRtpMappingDirect(builder, &codecMappings, &encodingMappings);

					return std::pair { Body::Transport_ProduceRequest,
														 FBS::Transport::CreateProduceRequestDirect(
															 builder, producerId.c_str(),
															 video ? Rtp::MediaKind::VIDEO : Rtp::MediaKind::AUDIO, rtpParameters,
															 mapping, paused)
															 .Union() };
				});

			// In this void helper, a failing ASSERT returns from Produce only, and the calling
			// test goes on.
			ASSERT_TRUE(response->Accepted()) << response->Reason();
		}

		// "transport.consume" on t2; returns the answer.
		std::shared_ptr<ReceivedMessage> Consume(ConsumeRequests::Options options)
		{
			// The builder callback captures the options by value, so it keeps its own copy.
			return Request(
				Method::TRANSPORT_CONSUME, "t2",
				[options](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { Body::Transport_ConsumeRequest,
														 ConsumeRequests::Write(builder, options).Union() };
				});
		}

		// Restates the ids and SSRCs against this file's constants, so the tests do not depend on
		// the ConsumeRequests defaults.
		ConsumeRequests::Options AudioConsumer()
		{
			auto options = ConsumeRequests::Opus();

			options.consumerId = "c1";
			options.producerId = "p1";
			options.ssrc = ConsumerSsrc;
			options.consumableSsrcs = { AudioMappedSsrc };

			return options;
		}

		// The video counterpart, where the consumable SSRC becomes VideoMappedSsrc 6666 instead of
		// the default 5555.
		ConsumeRequests::Options VideoConsumer()
		{
			auto options = ConsumeRequests::Vp8();

			options.consumerId = "c1";
			options.producerId = "p1";
			options.ssrc = ConsumerSsrc;
			options.consumableSsrcs = { VideoMappedSsrc };

			return options;
		}

		// A notification gets no response, so Send returns without waiting for the worker. Later
		// checks rely on awaiting output or on Sync.
		void Send(const std::string& producerId, const Bytes& packet)
		{
			this->worker.Notify(
				Event::PRODUCER_SEND, producerId,
				[&packet](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { FBS::Notification::Body::Producer_SendNotification,
														 FBS::Producer::CreateSendNotificationDirect(builder, &packet).Union() };
				});
		}

		void SendRtcp(const std::string& transportId, const Bytes& packet)
		{
			this->worker.Notify(
				Event::TRANSPORT_SEND_RTCP, transportId,
				[&packet](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { FBS::Notification::Body::Transport_SendRtcpNotification,
														 FBS::Transport::CreateSendRtcpNotificationDirect(builder, &packet).Union() };
				});
		}

		// An empty result means no RTP notification for that consumer arrived within
		// AwaitNotification's default wait.
		std::optional<Received> NextRtp(const std::string& consumerId = "c1")
		{
			auto message = this->worker.AwaitNotification(consumerId, Event::CONSUMER_RTP);

			if (!message)
			{
				return std::nullopt;
			}

			return Received(message);
		}

		// The worker has handled everything sent before: a request round trip.
		void Sync() { ASSERT_TRUE(Request(Method::WORKER_DUMP, "")->Accepted()); }

		WorkerDriver worker;
	};
} // namespace

// Packets 40 to 43 carry a frame, a DTX frame, a padding-only packet and a frame. With ignoreDtx
// set, only the two frames are expected out, numbered consecutively with their timestamps kept.
TEST_F(ConsumerProcess, AudioGapFreeWithPaddingAndDtxDropped)
{
	Produce("p1", false);

	auto options = AudioConsumer();

	options.ignoreDtx = true;

	const auto consumed = Consume(options);

	ASSERT_TRUE(consumed->Accepted()) << consumed->Reason();

	Send("p1", Rtp(100, 40, 1000, AudioSsrc, OpusFrame));
	Send("p1", Rtp(100, 41, 1960, AudioSsrc, OpusDtx));
	Send("p1", PaddingOnly(100, 42, 2920, AudioSsrc));
	Send("p1", Rtp(100, 43, 3880, AudioSsrc, OpusFrame));

	const auto first = NextRtp();
	const auto second = NextRtp();

	ASSERT_TRUE(first && second);

	// The first is the drawn start + 1; the next follows without a gap.
	EXPECT_GE(first->Seq(), 1001u);
	// With the first sequence number between 1001 and 32768, the drawn start lies between 1000 and
	// 32767.
	EXPECT_LE(first->Seq(), 32768u);
	EXPECT_EQ(second->Seq(), static_cast<uint16_t>(first->Seq() + 1u));

	for (const auto& received : { *first, *second })
	{
		EXPECT_EQ(received.Ssrc(), ConsumerSsrc);
		EXPECT_EQ(received.PayloadType(), 100u);
		EXPECT_EQ(received.Payload(), OpusFrame);
	}

	// The timestamps are expected to equal the producer's, with no offset applied to this first
	// stream.
	EXPECT_EQ(first->Timestamp(), 1000u);
	EXPECT_EQ(second->Timestamp(), 3880u);

	// Nothing else came out.
	Sync();
	// A zero timeout checks only what has already arrived, and after Sync's round trip that is
	// everything the packets caused.
	EXPECT_EQ(this->worker.AwaitNotification("c1", Event::CONSUMER_RTP, std::chrono::milliseconds(0)), nullptr);
}

// Without ignoreDtx, the one-byte DTX packet is forwarded and numbered right after the frame.
TEST_F(ConsumerProcess, AudioDtxForwardedUnlessIgnored)
{
	Produce("p1", false);
	ASSERT_TRUE(Consume(AudioConsumer())->Accepted());

	Send("p1", Rtp(100, 40, 1000, AudioSsrc, OpusFrame));
	Send("p1", Rtp(100, 41, 1960, AudioSsrc, OpusDtx));

	const auto first = NextRtp();
	const auto dtx = NextRtp();

	ASSERT_TRUE(first && dtx);
	EXPECT_EQ(dtx->Seq(), static_cast<uint16_t>(first->Seq() + 1u));
	EXPECT_EQ(dtx->Payload(), OpusDtx);
}

// The delta frames at 500 and 501 precede the key frame at 502, so key, lost and after correspond
// to inputs 502, 503 and 504.
TEST_F(ConsumerProcess, Vp8StartsWithAKeyFrameAndAnswersNacks)
{
	Produce("p1", true);
	ASSERT_TRUE(Consume(VideoConsumer())->Accepted());

	Send("p1", Rtp(96, 500, 9000, VideoSsrc, Vp8DeltaFrame));
	Send("p1", Rtp(96, 501, 9000, VideoSsrc, Vp8DeltaFrame));
	Send("p1", Rtp(96, 502, 12000, VideoSsrc, Vp8KeyFrame));
	Send("p1", Rtp(96, 503, 15000, VideoSsrc, Vp8DeltaFrame));
	Send("p1", Rtp(96, 504, 18000, VideoSsrc, Vp8DeltaFrame));

	// Nothing before the key frame.
	const auto key = NextRtp();
	const auto lost = NextRtp();
	const auto after = NextRtp();

	ASSERT_TRUE(key && lost && after);
	EXPECT_EQ(key->Payload(), Vp8KeyFrame);
	EXPECT_EQ(key->Timestamp(), 12000u);
	EXPECT_EQ(lost->Seq(), static_cast<uint16_t>(key->Seq() + 1u));
	EXPECT_EQ(after->Seq(), static_cast<uint16_t>(key->Seq() + 2u));

	// The endpoint lost the second: a NACK for it brings it again, on the same
	// SSRC and number (no RTX).
	Bytes nack { 0x81, 205, 0x00, 0x03 };

	// Generic NACK: 0x81 is version 2 with FMT 1, 205 is transport-layer feedback, and length 3
	// means 4 words, or 16 bytes. Then come the sender SSRC, the media SSRC, and one entry holding
	// the lost sequence number with a zero bitmask, asking for no other packets.
	Put32(nack, 0x01020304u);
	Put32(nack, ConsumerSsrc);
	nack.push_back(static_cast<uint8_t>(lost->Seq() >> 8));
	nack.push_back(static_cast<uint8_t>(lost->Seq()));
	nack.push_back(0x00);
	nack.push_back(0x00);

	SendRtcp("t2", nack);

	const auto resent = NextRtp();

	// The same packet (sent at another abs-send-time).
	ASSERT_TRUE(resent);
	EXPECT_EQ(resent->Ssrc(), ConsumerSsrc);
	EXPECT_EQ(resent->Seq(), lost->Seq());
	EXPECT_EQ(resent->Timestamp(), lost->Timestamp());
	EXPECT_EQ(resent->Payload(), Vp8DeltaFrame);
}

// With rtxSsrc 2222 the consumer gains an RTX codec on 97. A NACKed packet is expected back on
// SSRC 2222 with payload type 97, its payload led by the original sequence number.
TEST_F(ConsumerProcess, NackOverRtxCarriesTheOriginalNumber)
{
	Produce("p1", true);

	auto options = VideoConsumer();

	options.rtxSsrc = 2222u;

	ASSERT_TRUE(Consume(options)->Accepted());

	Send("p1", Rtp(96, 10, 3000, VideoSsrc, Vp8KeyFrame));
	Send("p1", Rtp(96, 11, 6000, VideoSsrc, Vp8DeltaFrame));

	const auto key = NextRtp();
	const auto lost = NextRtp();

	ASSERT_TRUE(key && lost);

	Bytes nack { 0x81, 205, 0x00, 0x03 };

	Put32(nack, 0x01020304u);
	Put32(nack, ConsumerSsrc);
	nack.push_back(static_cast<uint8_t>(lost->Seq() >> 8));
	nack.push_back(static_cast<uint8_t>(lost->Seq()));
	nack.push_back(0x00);
	nack.push_back(0x00);

	SendRtcp("t2", nack);

	const auto resent = NextRtp();

	ASSERT_TRUE(resent);
	EXPECT_EQ(resent->Ssrc(), 2222u);
	EXPECT_EQ(resent->PayloadType(), 97u);

	const auto payload = resent->Payload();

	// Two bytes longer than the original: the big-endian original sequence number, then the
	// unchanged payload.
	ASSERT_EQ(payload.size(), Vp8DeltaFrame.size() + 2u);
	EXPECT_EQ((payload[0] << 8) | payload[1], lost->Seq());
	EXPECT_EQ(Bytes(payload.begin() + 2, payload.end()), Vp8DeltaFrame);
}

TEST_F(ConsumerProcess, ReceiverPliBecomesOneUpstreamPli)
{
	Produce("p1", true);
	ASSERT_TRUE(Consume(VideoConsumer())->Accepted());

	// The key frame answers the consumer's own start-up request.
	Send("p1", Rtp(96, 10, 3000, VideoSsrc, Vp8KeyFrame));
	ASSERT_TRUE(NextRtp());

	Sync();

	// Zero-timeout polls empty the RTCP already received on t1. After Sync, that includes any PLI
	// sent at the consumer's start, so the next one read comes from the endpoint's PLI.
	while (this->worker.AwaitNotification("t1", Event::DIRECTTRANSPORT_RTCP, std::chrono::milliseconds(0)))
	{
	}

	// PLI: FMT 1 with payload-specific feedback type 206 and length 2, meaning 12 bytes. It holds
	// a sender SSRC and a media SSRC and has no further fields.
	Bytes pli { 0x81, 206, 0x00, 0x02 };

	Put32(pli, 0x01020304u);
	Put32(pli, ConsumerSsrc);

	SendRtcp("t2", pli);

	const auto upstream = this->worker.AwaitNotification("t1", Event::DIRECTTRANSPORT_RTCP);

	ASSERT_NE(upstream, nullptr);

	const auto* data = upstream->Notification()->body_as_DirectTransport_RtcpNotification()->data();

	ASSERT_EQ(data->size(), 12u);
	EXPECT_EQ(data->Get(0), 0x81u);
	EXPECT_EQ(data->Get(1), 206u);

	// The media SSRC sits at bytes 8..11, after the header and sender SSRC. It is expected to be
	// VideoSsrc, not the mapped 6666 or the consumer's 1111.
	const uint32_t mediaSsrc = (uint32_t { data->Get(8) } << 24) | (uint32_t { data->Get(9) } << 16) |
														 (uint32_t { data->Get(10) } << 8) | uint32_t { data->Get(11) };

	// Towards the endpoint, about the SSRC it sends.
	EXPECT_EQ(mediaSsrc, VideoSsrc);

	// After another Sync, nothing further waits on t1, so one PLI from the endpoint yields exactly
	// one upstream.
	Sync();
	EXPECT_EQ(
		this->worker.AwaitNotification("t1", Event::DIRECTTRANSPORT_RTCP, std::chrono::milliseconds(0)),
		nullptr);
}

TEST_F(ConsumerProcess, PausedProducerAndClosedProducer)
{
	Produce("p1", false, /*paused*/ true);

	// SendRequest plus AwaitResponse keeps the request id, which is needed to locate the answer
	// among all received messages.
	const uint32_t consumeId = this->worker.SendRequest(
		Method::TRANSPORT_CONSUME, "t2",
		[this](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { Body::Transport_ConsumeRequest,
												 ConsumeRequests::Write(builder, AudioConsumer()).Union() };
		});
	const auto consumed = this->worker.AwaitResponse(consumeId);

	ASSERT_NE(consumed, nullptr);
	ASSERT_TRUE(consumed->Accepted()) << consumed->Reason();
	EXPECT_TRUE(consumed->Body<FBS::Transport::ConsumeResponse>()->producerPaused());

	// Event 16 came before the answer.
	const auto& received = this->worker.Received();
	std::optional<size_t> pauseAt;
	std::optional<size_t> answerAt;

	// Scans every received message and keeps the last index of each match.
	for (size_t i = 0; i < received.size(); ++i)
	{
		const auto* notification = received[i]->Notification();
		const auto* response = received[i]->Response();

		if (
			notification && notification->handlerId()->str() == "c1" &&
			notification->event() == Event::CONSUMER_PRODUCER_PAUSE)
		{
			pauseAt = i;
		}

		if (response && response->id() == consumeId)
		{
			answerAt = i;
		}
	}

	ASSERT_TRUE(pauseAt && answerAt);
	EXPECT_LT(*pauseAt, *answerAt);

	// Closing the producer closes the consumer.
	ASSERT_TRUE(Request(Method::TRANSPORT_CLOSE_PRODUCER, "t1", [](flatbuffers::FlatBufferBuilder& builder) {
								return std::pair { Body::Transport_CloseProducerRequest,
																	 FBS::Transport::CreateCloseProducerRequestDirect(builder, "p1").Union() };
							})->Accepted());
	EXPECT_NE(this->worker.AwaitNotification("c1", Event::CONSUMER_PRODUCER_CLOSE), nullptr);

	// The close is checked twice: t2's dump lists no consumer ids, and c1's own dump is refused.
	const auto dump = Request(Method::TRANSPORT_DUMP, "t2");

	ASSERT_TRUE(dump->Accepted());
	EXPECT_EQ(dump->Body<FBS::DirectTransport::DumpResponse>()->base()->consumerIds()->size(), 0u);
	EXPECT_FALSE(Request(Method::CONSUMER_DUMP, "c1")->Accepted());
}

TEST_F(ConsumerProcess, ConsumeErrors)
{
	// An unknown producer: refused, and nothing stays registered.
	const auto unknown = Consume(AudioConsumer());

	ASSERT_FALSE(unknown->Accepted());
	// The reason strings are compared exactly, so any change to the worker's wording fails these
	// checks.
	EXPECT_EQ(unknown->Reason(), "Producer not found [producerId:p1] [method:transport.consume]");
	EXPECT_FALSE(Request(Method::CONSUMER_DUMP, "c1")->Accepted());

	Produce("p1", false);
	ASSERT_TRUE(Consume(AudioConsumer())->Accepted());

	// A second consume with the same consumerId is refused while the first still exists.
	const auto twice = Consume(AudioConsumer());

	ASSERT_FALSE(twice->Accepted());
	EXPECT_EQ(twice->Reason(), "a Consumer with same consumerId already exists [method:transport.consume]");

	// Dumped with its stream and its sent parameters.
	const auto dump = Request(Method::CONSUMER_DUMP, "c1");

	ASSERT_TRUE(dump->Accepted());

	const auto* data = dump->Body<FBS::Consumer::DumpResponse>()->data();

	EXPECT_EQ(data->base()->producerId()->str(), "p1");
	EXPECT_EQ(data->base()->type(), FBS::RtpParameters::Type::SIMPLE);
	// One RTP stream is expected, matching the single encoding the options write.
	EXPECT_EQ(data->rtpStreams()->size(), 1u);

	// Closed by request: its id is free again.
	ASSERT_TRUE(Request(Method::TRANSPORT_CLOSE_CONSUMER, "t2", [](flatbuffers::FlatBufferBuilder& builder) {
								return std::pair { Body::Transport_CloseConsumerRequest,
																	 FBS::Transport::CreateCloseConsumerRequestDirect(builder, "c1").Union() };
							})->Accepted());
	// This consume with the same id succeeds only if the close removed c1.
	EXPECT_TRUE(Consume(AudioConsumer())->Accepted());
}
