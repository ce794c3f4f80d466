// Producers on a direct transport of a worker process, driven through its
// channel: creation and its errors, packets given with "producer.send",
// score, trace and RTCP events, pause and resume, statistics and closing.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/FeedbackPacket.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"
#include "worker/utils/BigEndian.hpp"

namespace
{
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;
	using Event = FBS::Notification::Event;
	using Bytes = std::vector<uint8_t>;
	using Uri = ProducerHelpers::Uri;
	using TraceType = FBS::Producer::TraceEventType;

	// An RTP packet with SSRC, payload type, sequence number, an optional MID at
	// extension id 1 and a VP8 payload (key frame or not).
	Bytes
	rtp(uint32_t ssrc, uint8_t payloadType, uint16_t seq, bool keyFrame, const std::string& mid = "")
	{
		// The fixed twelve-byte header: 0x80 is RTP version 2 with no padding, extension or CSRCs,
		// the payload type goes in as given (so values below 128 leave the marker bit clear), the
		// sequence number is written high byte first (0x1234 gives 0x12, 0x34), the timestamp is 1
		// in every packet and the last four bytes wait for the SSRC.
		Bytes bytes = { 0x80,
										payloadType,
										static_cast<uint8_t>(seq >> 8),
										static_cast<uint8_t>(seq),
										0x00,
										0x00,
										0x00,
										0x01,
										0,
										0,
										0,
										0 };

		// The SSRC fills bytes 8 to 11, big-endian.
		Utils::BigEndian::Write32(bytes.data(), 8, ssrc);

		// An empty MID leaves the packet with no header extension at all, which lets later packets
		// be routed by SSRC alone.
		if (!mid.empty())
		{
			// One-byte extension element: id 1 in the high nibble and length minus one in the low
			// nibble, so MID "v" gives 0x10; only MIDs of 1 to 16 bytes fit that four-bit field.
			Bytes elements = { static_cast<uint8_t>(0x10 | (mid.size() - 1u)) };

			elements.insert(elements.end(), mid.begin(), mid.end());
			// Rounds the elements up to whole 32-bit words with zero padding: for "v" the header
			// byte plus one byte becomes four bytes.
			elements.resize((elements.size() + 3u) / 4u * 4u, 0u);
			// Sets the X bit, turning 0x80 into 0x90, so the extension block is read.
			bytes[0] |= 0x10;
			// 0xBEDE marks the one-byte form; the last byte counts 32-bit words of elements, one
			// for a short MID.
			bytes.insert(bytes.end(), { 0xBE, 0xDE, 0x00, static_cast<uint8_t>(elements.size() / 4u) });
			bytes.insert(bytes.end(), elements.begin(), elements.end());
		}

		// A VP8 payload descriptor with the start bit set, then a payload header whose lowest bit
		// is clear for a key frame and set for an inter frame; 0xAA 0xBB fill the rest.
		bytes.insert(bytes.end(), { 0x10, static_cast<uint8_t>(keyFrame ? 0x00 : 0x01), 0xAA, 0xBB });

		return bytes;
	}

	// A sender report (RFC 3550 section 6.4.1) without report blocks.
	Bytes senderReport(uint32_t ssrc)
	{
		// Four bytes of RTCP header, four of sender SSRC and twenty of sender info make 28.
		Bytes bytes(28u, 0u);

		// Version 2 with a report count of 0, matching the absence of report blocks.
		bytes[0] = 0x80;
		bytes[1] = 200u;
		// The length field counts 32-bit words minus one: 28 / 4 - 1 = 6.
		bytes[3] = 6u;
		Utils::BigEndian::Write32(bytes.data(), 4, ssrc);
		// NTP seconds, NTP fraction, RTP timestamp, packet count and octet count, each read back
		// field by field by the SR trace check in TraceEvents.
		Utils::BigEndian::Write32(bytes.data(), 8, 0xE0000001u);
		Utils::BigEndian::Write32(bytes.data(), 12, 0x80000000u);
		Utils::BigEndian::Write32(bytes.data(), 16, 90000u);
		Utils::BigEndian::Write32(bytes.data(), 20, 10u);
		Utils::BigEndian::Write32(bytes.data(), 24, 1000u);

		return bytes;
	}

	// An RTCP feedback packet as "PSFB 1 1111": type, message type, media SSRC.
	std::string feedbackOf(const flatbuffers::Vector<uint8_t>* data)
	{
		// Twelve bytes are header, sender SSRC and media SSRC; anything shorter has no media SSRC
		// to read.
		if (data->size() < 12u)
		{
			return "short";
		}

		// Byte 1 is the RTCP packet type: 206 for payload-specific feedback, 205 for
		// transport-layer feedback.
		const uint8_t type = data->Get(1);

		// The low five bits of byte 0 are the feedback message type and the media SSRC sits at
		// offset 8, so a PLI for SSRC 3333 reads "PSFB 1 3333" and a generic NACK "RTPFB 1 3333".
		return std::string(type == 206u ? "PSFB " : (type == 205u ? "RTPFB " : "other ")) +
					 std::to_string(data->Get(0) & 0x1Fu) + " " +
					 std::to_string(Utils::BigEndian::Read32(data->data(), 8));
	}

	// Each test runs a fresh worker process with router "r1" and direct transport "t1" made in
	// SetUp; every helper below addresses them by those ids.
	class ProducerChannel : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Nothing later can be asked of a worker that never started, so setup stops here.
			ASSERT_TRUE(this->worker.AwaitRunning());

			// A worker-level request has an empty handler id; the router it creates is then
			// addressed as "r1".
			const auto router = this->worker.Request(
				Method::WORKER_CREATE_ROUTER, "",
				[](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { Body::Worker_CreateRouterRequest,
														 FBS::Worker::CreateCreateRouterRequestDirect(builder, "r1").Union() };
				});

			ASSERT_TRUE(router && router->Accepted());

			const auto transport = this->worker.Request(
				Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1",
				[](flatbuffers::FlatBufferBuilder& builder)
				{
					FBS::Transport::OptionsBuilder base(builder);

					base.add_direct(true);

					// The base options table is finished first because a FlatBuffers builder
					// cannot start the outer DirectTransportOptions table while another table is
					// still open.
					const auto baseOffset = base.Finish();
					const auto options =
						FBS::DirectTransport::CreateDirectTransportOptions(builder, baseOffset);

					return std::pair {
						Body::Router_CreateDirectTransportRequest,
						FBS::Router::CreateCreateDirectTransportRequestDirect(builder, "t1", options).Union()
					};
				});

			ASSERT_TRUE(transport && transport->Accepted());
		}

		void TearDown() override
		{
			// Closing the worker through its channel must end the process with exit code 0.
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		std::shared_ptr<ReceivedMessage>
		Produce(const std::string& producerId, const ProducerHelpers::Description& description)
		{
			// Returns the response whether or not it was accepted; callers check Accepted() or the
			// error and reason themselves.
			return this->worker.Request(
				Method::TRANSPORT_PRODUCE, "t1",
				[&](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { Body::Transport_ProduceRequest,
														 ProducerHelpers::Build(builder, producerId, description).Union() };
				});
		}

		void Send(const std::string& producerId, const Bytes& bytes)
		{
			// The bytes reach the producer as if the endpoint had sent them; a notification gets
			// no answer, so effects must be awaited as events, RTCP, logs or statistics.
			this->worker.Notify(
				Event::PRODUCER_SEND, producerId,
				[&bytes](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { FBS::Notification::Body::Producer_SendNotification,
														 FBS::Producer::CreateSendNotificationDirect(builder, &bytes).Union() };
				});
		}

		void SendRtcp(const Bytes& bytes)
		{
			// RTCP handed to transport "t1" as coming from the endpoint, which routes it to the
			// producer owning the SSRC.
			this->worker.Notify(
				Event::TRANSPORT_SEND_RTCP, "t1",
				[&bytes](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair {
						FBS::Notification::Body::Transport_SendRtcpNotification,
						FBS::Transport::CreateSendRtcpNotificationDirect(builder, &bytes).Union()
					};
				});
		}

		// The next RTCP packet the transport sends to the endpoint.
		std::string NextRtcp()
		{
			// Waits for the next RTCP that "t1" sends out, so each call consumes one such
			// notification in arrival order.
			const auto notification = this->worker.AwaitNotification("t1", Event::DIRECTTRANSPORT_RTCP);

			if (!notification)
			{
				// "none" keeps a missing packet a plain string mismatch in the test rather than a
				// null dereference.
				return "none";
			}

			return feedbackOf(
				notification->Notification()->body_as_DirectTransport_RtcpNotification()->data());
		}

		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			return this->worker.Request(method, handlerId, body);
		}

		// Replaces the producer's whole set of enabled trace types, which is how an empty list
		// disables them all.
		void EnableTraces(const std::string& producerId, const std::vector<uint8_t>& types)
		{
			const auto response = Request(
				Method::PRODUCER_ENABLE_TRACE_EVENT, producerId,
				[&types](flatbuffers::FlatBufferBuilder& builder)
				{
					// Raw values: an unknown one must pass the schema too.
					const auto events = builder.CreateVector(
						reinterpret_cast<const FBS::Producer::TraceEventType*>(types.data()), types.size());

					return std::pair {
						Body::Producer_EnableTraceEventRequest,
						FBS::Producer::CreateEnableTraceEventRequest(builder, events).Union()
					};
				});

			ASSERT_TRUE(response && response->Accepted());
		}

		WorkerDriver worker { { "--logLevel=warn", "--logTags=rtp", "--logTags=rtcp" } };
	};
} // namespace

// Every refused creation must leave no producer, id or SSRC behind, which the dump and the later
// successful creations check.
TEST_F(ProducerChannel, CreationErrors)
{
	using Description = ProducerHelpers::Description;

	// Producer "p0" with the default VP8 description takes the id and SSRC 1111 that the first two
	// cases collide with.
	ASSERT_TRUE(Produce("p0", ProducerHelpers::Vp8Video())->Accepted());

	// Two encodings with their own SSRCs make a simulcast producer, so only the codec decides
	// whether it is refused.
	const auto simulcastOf = [](const std::string& mimeType)
	{
		auto description = ProducerHelpers::Vp8Video();

		description.codecs = { { mimeType, 101u, 90000u, {}, {} } };
		description.codecMappings = { { 101u, 111u } };
		description.encodings = { { 3001u, "", std::nullopt, "", false },
															{ 3002u, "", std::nullopt, "", false } };
		description.encodingMappings = { { 3001u, std::nullopt, 7001u },
																		 { 3002u, std::nullopt, 7002u } };

		return description;
	};
	// Moves the default description to SSRC 4001 with no RTX so it cannot clash with "p0", then
	// applies the case's edit.
	const auto edited = [](auto edit)
	{
		auto description = ProducerHelpers::Vp8Video();

		description.encodings[0].ssrc = 4001u;
		description.encodings[0].rtxSsrc.reset();
		description.encodingMappings[0].ssrc = 4001u;
		edit(description);

		return description;
	};

	const struct
	{
		const char* name;
		std::string producerId;
		Description description;
		std::string error;
		std::string reason;
	} cases[] = {
		{ "duplicate id", "p0", ProducerHelpers::Vp8Video(), "Error",
			"a Producer with same producerId already exists" },
		{ "SSRC of another producer", "p1", ProducerHelpers::Vp8Video(), "Error",
			"ssrc already exists in RTP listener [ssrc:1111]" },
		{ "simulcast VP9", "p1", simulcastOf("video/VP9"), "TypeError",
			"video/VP9 codec not supported for simulcast" },
		{ "simulcast AV1", "p1", simulcastOf("video/AV1"), "TypeError",
			"video/AV1 codec not supported for simulcast" },
		{ "layers of an audio codec", "p1",
			edited(
				[](Description& d)
				{
					// An audio codec with a scalability mode naming layers is refused by the
					// parameter check.
					d.kind = FBS::RtpParameters::MediaKind::AUDIO;
					d.codecs = { { "audio/opus", 101u, 48000u, {}, {} } };
					d.encodings[0].scalabilityMode = "L1T3";
				}),
			"TypeError", "invalid RTP parameters" },
		{ "one mapping without ssrc, rid or mid", "p1",
			edited([](Description& d) { d.encodingMappings[0].ssrc.reset(); }), "TypeError",
			"wrong entry in rtpMapping.encodings (missing ssrc or rid, or rtpParameters.mid)" },
		{ "two mappings without ssrc or rid", "p1",
			edited(
				[](Description& d)
				{
					// Encodings known by rid alone, paired with mappings that name neither SSRC
					// nor rid, hit the plural-entry error.
					d.encodings = { { std::nullopt, "a", std::nullopt, "", false },
													{ std::nullopt, "b", std::nullopt, "", false } };
					d.encodingMappings = { { std::nullopt, std::nullopt, 7001u },
																 { std::nullopt, std::nullopt, 7002u } };
				}),
			"TypeError", "wrong entry in rtpMapping.encodings (missing ssrc or rid)" },
		{ "mapped SSRC 0", "p1", edited([](Description& d) { d.encodingMappings[0].mappedSsrc = 0u; }),
			"TypeError", "wrong entry in rtpMapping.encodings (missing mappedSsrc)" },
		{ "more mappings than encodings", "p1",
			edited(
				[](Description& d) {
					d.encodingMappings.push_back({ 4002u, std::nullopt, 7002u });
				}),
			"TypeError", "rtpParameters.encodings size does not match rtpMapping.encodings size" },
		{ "extension id 0", "p1",
			edited(
				[](Description& d) {
					d.headerExtensions = { { Uri::MID, 1u }, { Uri::ABS_SEND_TIME, 0u } };
				}),
			"TypeError",
			// The parameters refuse it before the producer looks.
			"invalid id 0" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto response = Produce(c.producerId, c.description);

		ASSERT_NE(response, nullptr);
		EXPECT_FALSE(response->Accepted());
		EXPECT_EQ(response->Error(), c.error);
		// Every rejection reason carries the name of the method that failed as a suffix.
		EXPECT_EQ(response->Reason(), c.reason + " [method:transport.produce]");
	}

	// Nothing was left behind: one producer, its SSRCs alone in the listener,
	// and the ids are free.
	const auto dump = Request(Method::TRANSPORT_DUMP, "t1");
	const auto* base = dump->Body<FBS::DirectTransport::DumpResponse>()->base();

	EXPECT_EQ(ToStrings(base->producerIds()), (std::vector<std::string> { "p0" }));
	// Two SSRC entries, both belonging to "p0", show that no refused case left one registered.
	EXPECT_EQ(base->rtpListener()->ssrcTable()->size(), 2u);

	auto accepted = edited([](Description& /*d*/) {});
	// The unedited base of the refused cases is accepted, proving "p1" stayed free; one encoding
	// makes it SIMPLE.
	auto simple = Produce("p1", accepted);

	ASSERT_TRUE(simple->Accepted());
	EXPECT_EQ(
		simple->Body<FBS::Transport::ProduceResponse>()->type(), FBS::RtpParameters::Type::SIMPLE);

	// A mapping identified by the MID alone is fine.
	auto byMid = edited(
		[](Description& d)
		{
			// A mapping with neither SSRC nor rid is accepted when the parameters carry a MID.
			d.mid = "m";
			d.encodings[0].ssrc.reset();
			d.encodingMappings[0].ssrc.reset();
		});

	EXPECT_TRUE(Produce("p2", byMid)->Accepted());
}

TEST_F(ProducerChannel, PacketsScoresAndRtcp)
{
	auto description = ProducerHelpers::Vp8Video();

	// Known by its MID only.
	description.mid = "v";
	// Id 1 matches the element id that rtp() writes for a MID.
	description.headerExtensions = { { Uri::MID, 1u } };
	// One empty encoding and a mapping holding only the mapped SSRC, so the producer can only be
	// found through the MID.
	description.encodings = { {} };
	description.encodingMappings = { { std::nullopt, std::nullopt, 5555u } };
	ASSERT_TRUE(Produce("p1", description)->Accepted());

	// The transport learnt the MID id from the producer.
	auto dump = Request(Method::TRANSPORT_DUMP, "t1");
	EXPECT_EQ(
		dump->Body<FBS::DirectTransport::DumpResponse>()->base()->recvRtpHeaderExtensions()->mid(), 1u);

	// SSRC 3333 is unknown to the listener; the MID "v" in this packet is what routes it to "p1".
	Send("p1", rtp(3333u, 101u, 1u, false, "v"));

	// The first packet creates the stream: a score event...
	const auto score = this->worker.AwaitNotification("p1", Event::PRODUCER_SCORE);

	ASSERT_NE(score, nullptr);

	const auto* scores = score->Notification()->body_as_Producer_ScoreNotification()->scores();

	ASSERT_EQ(scores->size(), 1u);
	EXPECT_EQ(scores->Get(0)->encodingIdx(), 0u);
	EXPECT_EQ(scores->Get(0)->ssrc(), 3333u);
	// The encoding has no rid, so the score carries none.
	EXPECT_EQ(scores->Get(0)->rid(), nullptr);
	EXPECT_EQ(scores->Get(0)->score(), 10u);

	// ...and, not being a key frame, a PLI to the endpoint.
	EXPECT_EQ(NextRtcp(), "PSFB 1 3333");

	// The SSRC was learnt through the MID.
	dump = Request(Method::TRANSPORT_DUMP, "t1");

	const auto* ssrcTable =
		dump->Body<FBS::DirectTransport::DumpResponse>()->base()->rtpListener()->ssrcTable();

	// Exactly one entry: 3333 was learnt from the first packet and now routes packets without a
	// MID.
	ASSERT_EQ(ssrcTable->size(), 1u);
	EXPECT_EQ(ssrcTable->Get(0)->key(), 3333u);
	EXPECT_EQ(ssrcTable->Get(0)->value()->str(), "p1");

	// A gap: packets 2 to 4 are asked for.
	Send("p1", rtp(3333u, 101u, 5u, false));

	const auto nack = this->worker.AwaitNotification("t1", Event::DIRECTTRANSPORT_RTCP);

	ASSERT_NE(nack, nullptr);

	const auto* nackData = nack->Notification()->body_as_DirectTransport_RtcpNotification()->data();

	EXPECT_EQ(feedbackOf(nackData), "RTPFB 1 3333");
	// Twelve bytes of feedback header plus one four-byte NACK item of packet id and bitmask.
	ASSERT_EQ(nackData->size(), 16u);
	// Packet id 2, bitmask of 3 and 4.
	EXPECT_EQ(Utils::BigEndian::Read16(nackData->data(), 12), 2u);
	// Bit i of the bitmask marks packet id + i + 1 as lost: bits 0 and 1 for 3 and 4.
	EXPECT_EQ(Utils::BigEndian::Read16(nackData->data(), 14), 0b11u);

	// The counters of the stream and of the transport.
	const auto stats = Request(Method::PRODUCER_GET_STATS, "p1");
	const auto* list = stats->Body<FBS::Producer::GetStatsResponse>()->stats();

	ASSERT_EQ(list->size(), 1u);

	const auto* recv = list->Get(0)->data_as_RecvStats();

	ASSERT_NE(recv, nullptr);
	// Two packets arrived, one PLI went out for the first and one NACK for the gap.
	EXPECT_EQ(recv->packetCount(), 2u);
	EXPECT_EQ(recv->base()->data_as_BaseStats()->ssrc(), 3333u);
	EXPECT_EQ(recv->base()->data_as_BaseStats()->pliCount(), 1u);
	EXPECT_EQ(recv->base()->data_as_BaseStats()->nackCount(), 1u);

	const auto transportStats = Request(Method::TRANSPORT_GET_STATS, "t1");
	const auto* base = transportStats->Body<FBS::DirectTransport::GetStatsResponse>()->base();
	// The wire sizes of the two packets sent, taken from rtp() itself.
	const uint64_t sent =
		rtp(3333u, 101u, 1u, false, "v").size() + rtp(3333u, 101u, 5u, false).size();

	EXPECT_EQ(base->bytesReceived(), sent);
	EXPECT_EQ(base->rtpBytesReceived(), sent);

	// Data above 65,536 bytes counts as received and is dropped.
	Send("p1", Bytes(65537u, 0x80));

	// The worker reports the oversize packet in its log; waiting for it orders the next statistics
	// request after the drop.
	ASSERT_TRUE(this->worker.AwaitLog("given RTP packet exceeds maximum size [len:65537]"));

	const auto after = Request(Method::TRANSPORT_GET_STATS, "t1");

	// The dropped packet is still counted in the received bytes.
	EXPECT_EQ(
		after->Body<FBS::DirectTransport::GetStatsResponse>()->base()->bytesReceived(), sent + 65537u);

	// Closing the producer frees its SSRC.
	const auto close = Request(
		Method::TRANSPORT_CLOSE_PRODUCER, "t1",
		[](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { Body::Transport_CloseProducerRequest,
												 FBS::Transport::CreateCloseProducerRequestDirect(builder, "p1").Union() };
		});

	ASSERT_TRUE(close->Accepted());

	dump = Request(Method::TRANSPORT_DUMP, "t1");
	EXPECT_EQ(dump->Body<FBS::DirectTransport::DumpResponse>()->base()->producerIds()->size(), 0u);
	EXPECT_EQ(
		dump->Body<FBS::DirectTransport::DumpResponse>()->base()->rtpListener()->ssrcTable()->size(),
		0u);
	// Once closed, the producer no longer answers requests.
	EXPECT_EQ(Request(Method::PRODUCER_DUMP, "p1")->Accepted(), false);
}

// Whether a key frame request is a PLI or a FIR follows the codec's feedback list: PLI wins when
// offered.
TEST_F(ProducerChannel, ResumeRequestsKeyFramesPerStream)
{
	const struct
	{
		const char* name;
		std::vector<std::pair<std::string, std::string>> feedback;
		std::string request;
	} cases[] = {
		{ "PLI when the codec takes it", { { "nack", "pli" }, { "ccm", "fir" } }, "PSFB 1" },
		{ "else FIR", { { "ccm", "fir" } }, "PSFB 4" },
	};

	// Each case adds 10 to the base SSRC, giving producers "p1000" and "p1010" with SSRCs that do
	// not collide.
	uint32_t ssrc { 1000u };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const std::string producerId = std::string("p") + std::to_string(ssrc);
		auto description = ProducerHelpers::Vp8Video();

		// Created paused, so the first packets make streams without asking for key frames.
		description.paused = true;
		description.codecs = { { "video/VP8", 101u, 90000u, {}, c.feedback } };
		description.codecMappings = { { 101u, 111u } };
		// Two encodings make it a simulcast producer with two streams.
		description.encodings = { { ssrc, "", std::nullopt, "", false },
															{ ssrc + 1u, "", std::nullopt, "", false } };
		description.encodingMappings = { { ssrc, std::nullopt, ssrc + 100u },
																		 { ssrc + 1u, std::nullopt, ssrc + 101u } };

		const auto response = Produce(producerId, description);

		ASSERT_TRUE(response->Accepted());
		EXPECT_EQ(
			response->Body<FBS::Transport::ProduceResponse>()->type(),
			FBS::RtpParameters::Type::SIMULCAST);

		// Paused: streams are created (one score event each), nothing is asked.
		Send(producerId, rtp(ssrc, 101u, 1u, false));
		Send(producerId, rtp(ssrc + 1u, 101u, 1u, false));

		// One score event per stream shows both streams exist before the resume.
		ASSERT_NE(this->worker.AwaitNotification(producerId, Event::PRODUCER_SCORE), nullptr);
		ASSERT_NE(this->worker.AwaitNotification(producerId, Event::PRODUCER_SCORE), nullptr);

		// Resuming twice asks once per stream.
		ASSERT_TRUE(Request(Method::PRODUCER_RESUME, producerId)->Accepted());
		ASSERT_TRUE(Request(Method::PRODUCER_RESUME, producerId)->Accepted());

		std::vector<std::string> requests = { NextRtcp(), NextRtcp() };

		// Sorted because the order in which the streams' requests arrive is not what is tested.
		std::sort(requests.begin(), requests.end());
		EXPECT_EQ(
			requests, (std::vector<std::string> { c.request + " " + std::to_string(ssrc),
																						c.request + " " + std::to_string(ssrc + 1u) }));

		const auto dump = Request(Method::PRODUCER_DUMP, producerId);

		EXPECT_FALSE(dump->Body<FBS::Producer::DumpResponse>()->paused());
		EXPECT_EQ(dump->Body<FBS::Producer::DumpResponse>()->rtpStreams()->size(), 2u);

		ssrc += 10u;
	}
}

TEST_F(ProducerChannel, TraceEvents)
{
	ASSERT_TRUE(Produce("p1", ProducerHelpers::Vp8Video())->Accepted());

	// [SR, an unknown value] enables SR only; [] disables all.
	EnableTraces("p1", { 5u, 9u });

	// Only the known value is kept in the dump; the unknown one is ignored.
	auto dump = Request(Method::PRODUCER_DUMP, "p1");

	EXPECT_EQ(
		std::vector<TraceType>(
			dump->Body<FBS::Producer::DumpResponse>()->traceEventTypes()->begin(),
			dump->Body<FBS::Producer::DumpResponse>()->traceEventTypes()->end()),
		(std::vector<TraceType> { TraceType::SR }));

	EnableTraces("p1", {});
	dump = Request(Method::PRODUCER_DUMP, "p1");
	EXPECT_EQ(dump->Body<FBS::Producer::DumpResponse>()->traceEventTypes()->size(), 0u);

	EnableTraces("p1", { 0u, 1u, 2u, 3u, 4u, 5u });

	// Waits for the next trace event of "p1"; each call consumes one.
	const auto next = [this]()
	{ return this->worker.AwaitNotification("p1", Event::PRODUCER_TRACE); };

	// An inter frame: the new stream asks for a key frame (a PLI out), then the
	// packet is traced (RTP in).
	Send("p1", rtp(1111u, 101u, 1u, false));

	auto trace = next();
	ASSERT_NE(trace, nullptr);

	const auto* pliTrace = trace->Notification()->body_as_Producer_TraceNotification();

	EXPECT_EQ(pliTrace->type(), TraceType::PLI);
	EXPECT_EQ(pliTrace->direction(), FBS::Common::TraceDirection::DIRECTION_OUT);
	EXPECT_EQ(pliTrace->info_as_PliTraceInfo()->ssrc(), 1111u);

	trace = next();
	ASSERT_NE(trace, nullptr);

	const auto* rtpTrace = trace->Notification()->body_as_Producer_TraceNotification();

	EXPECT_EQ(rtpTrace->type(), TraceType::RTP);
	EXPECT_EQ(rtpTrace->direction(), FBS::Common::TraceDirection::DIRECTION_IN);
	EXPECT_EQ(rtpTrace->info_as_RtpTraceInfo()->rtpPacket()->ssrc(), 1111u);
	EXPECT_FALSE(rtpTrace->info_as_RtpTraceInfo()->isRtx());
	EXPECT_GT(rtpTrace->timestamp(), 0u);

	// A key frame after a gap: a KEYFRAME trace (not an RTP one), then the NACK.
	Send("p1", rtp(1111u, 101u, 3u, true));

	trace = next();
	ASSERT_NE(trace, nullptr);
	EXPECT_EQ(
		trace->Notification()->body_as_Producer_TraceNotification()->type(), TraceType::KEYFRAME);
	EXPECT_EQ(
		trace->Notification()
			->body_as_Producer_TraceNotification()
			->info_as_KeyFrameTraceInfo()
			->rtpPacket()
			->sequenceNumber(),
		3u);

	trace = next();
	ASSERT_NE(trace, nullptr);

	const auto* nackTrace = trace->Notification()->body_as_Producer_TraceNotification();

	EXPECT_EQ(nackTrace->type(), TraceType::NACK);
	EXPECT_EQ(nackTrace->direction(), FBS::Common::TraceDirection::DIRECTION_OUT);
	// The NACK trace carries no info table.
	EXPECT_EQ(nackTrace->info_type(), FBS::Producer::TraceInfo::NONE);

	// A sender report of the stream.
	SendRtcp(senderReport(1111u));

	trace = next();
	ASSERT_NE(trace, nullptr);

	const auto* srTrace = trace->Notification()->body_as_Producer_TraceNotification();

	EXPECT_EQ(srTrace->type(), TraceType::SR);
	EXPECT_EQ(srTrace->direction(), FBS::Common::TraceDirection::DIRECTION_IN);

	const auto* sr = srTrace->info_as_SrTraceInfo();

	ASSERT_NE(sr, nullptr);
	EXPECT_EQ(sr->ssrc(), 1111u);
	// Each field matches what senderReport() wrote at its offset.
	EXPECT_EQ(sr->ntpSec(), 0xE0000001u);
	EXPECT_EQ(sr->ntpFrac(), 0x80000000u);
	EXPECT_EQ(sr->rtpTs(), 90000u);
	EXPECT_EQ(sr->packetCount(), 10u);
	EXPECT_EQ(sr->octetCount(), 1000u);

	// A FIR-only producer traces its FIR.
	auto firOnly = ProducerHelpers::Vp8Video();

	// Only "ccm fir" in the codec's feedback, so the new stream's key frame request is a FIR.
	firOnly.codecs = { { "video/VP8", 101u, 90000u, {}, { { "ccm", "fir" } } } };
	firOnly.codecMappings = { { 101u, 111u } };
	firOnly.encodings = { { 2222u, "", std::nullopt, "", false } };
	firOnly.encodingMappings = { { 2222u, std::nullopt, 6666u } };
	ASSERT_TRUE(Produce("p2", firOnly)->Accepted());
	// Only value 1 is enabled, and the trace awaited next must be the FIR.
	EnableTraces("p2", { 1u });

	Send("p2", rtp(2222u, 101u, 1u, false));

	trace = this->worker.AwaitNotification("p2", Event::PRODUCER_TRACE);
	ASSERT_NE(trace, nullptr);
	EXPECT_EQ(trace->Notification()->body_as_Producer_TraceNotification()->type(), TraceType::FIR);
	EXPECT_EQ(
		trace->Notification()->body_as_Producer_TraceNotification()->info_as_FirTraceInfo()->ssrc(),
		2222u);
}
