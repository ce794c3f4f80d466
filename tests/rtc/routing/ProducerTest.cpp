// A producer driven in-process with RTP packets and RTCP: stream lookup and
// creation, the rewrite to the consumable form, pause, key-frame requests,
// receiver reports, sender reports and the events it emits.

#include "rtc/routing/Producer.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelSocket.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/ReceiverReferenceTime.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"
#include "tests/channel/ChannelHost.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"
#include "worker/utils/NtpTime.hpp"

namespace
{
	using Result = RTC::Producer::ReceiveRtpPacketResult;
	using Event = FBS::Notification::Event;
	using Bytes = std::vector<uint8_t>;
	using Uri = ProducerHelpers::Uri;

	// One RTP packet: one-byte extensions (id, value) and a payload.
	struct Rtp
	{
		uint32_t ssrc;
		uint8_t payloadType;
		uint16_t seq;
		std::vector<std::pair<uint8_t, Bytes>> extensions;
		Bytes payload { 0x10, 0x01, 0xAA, 0xBB };

		Bytes Serialize() const
		{
			Bytes bytes = { 0x80,
											payloadType,
											static_cast<uint8_t>(seq >> 8),
											static_cast<uint8_t>(seq),
											0x00,
											0x00,
											0x10,
											0x00,
											static_cast<uint8_t>(ssrc >> 24),
											static_cast<uint8_t>(ssrc >> 16),
											static_cast<uint8_t>(ssrc >> 8),
											static_cast<uint8_t>(ssrc) };

			if (!extensions.empty())
			{
				Bytes elements;

				for (const auto& [id, value] : extensions)
				{
					elements.push_back(static_cast<uint8_t>(id << 4 | (value.size() - 1u)));
					elements.insert(elements.end(), value.begin(), value.end());
				}

				elements.resize((elements.size() + 3u) / 4u * 4u, 0u);
				bytes[0] |= 0x10;
				bytes.insert(bytes.end(), { 0xBE, 0xDE, 0x00, static_cast<uint8_t>(elements.size() / 4u) });
				bytes.insert(bytes.end(), elements.begin(), elements.end());
			}

			bytes.insert(bytes.end(), payload.begin(), payload.end());

			return bytes;
		}
	};

	// A routed packet, kept as its bytes.
	struct Routed
	{
		explicit Routed(const RTC::RTP::Packet* packet)
				: bytes(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength())
		{
		}

		std::unique_ptr<RTC::RTP::Packet> Parse()
		{
			return std::unique_ptr<RTC::RTP::Packet>(
				RTC::RTP::Packet::Parse(this->bytes.data(), this->bytes.size()));
		}

		Bytes bytes;
	};

	// The transport side: records what the producer reports.
	class RecordingTransport : public RTC::Producer::Listener
	{
	public:
		void OnProducerReceiveData(RTC::Producer* /*producer*/, size_t len) override
		{
			this->dataLengths.push_back(len);
		}
		void OnProducerReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) override
		{
			this->results.push_back(producer->ReceiveRtpPacket(packet));

			delete packet;
		}
		void OnProducerPaused(RTC::Producer* /*producer*/) override
		{
			this->journal.push_back("paused");
		}
		void OnProducerResumed(RTC::Producer* /*producer*/) override
		{
			this->journal.push_back("resumed");
		}
		void OnProducerNewRtpStream(
			RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override
		{
			this->journal.push_back(
				"new stream " + std::to_string(rtpStream->GetSsrc()) + " -> " + std::to_string(mappedSsrc));

			if (this->onNewStream)
			{
				this->onNewStream(producer, mappedSsrc);
			}
		}
		void OnProducerRtpStreamScore(
			RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t score,
			uint8_t previousScore) override
		{
			this->journal.push_back(
				"score " + std::to_string(previousScore) + " -> " + std::to_string(score));
		}
		void OnProducerRtcpSenderReport(
			RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* rtpStream, bool first) override
		{
			this->journal.push_back(
				"sender report " + std::to_string(rtpStream->GetSsrc()) + (first ? " first" : ""));
		}
		void OnProducerRtpPacketReceived(RTC::Producer* /*producer*/, RTC::RTP::Packet* packet) override
		{
			this->routed.emplace_back(packet);
		}
		void OnProducerSendRtcpPacket(RTC::Producer* /*producer*/, RTC::RTCP::Packet* packet) override
		{
			const uint8_t* data = packet->GetData();

			// "PSFB 1 5555": packet type, feedback message type, media SSRC.
			this->rtcp.push_back(
				std::string(data[1] == 206u ? "PSFB " : "RTPFB ") + std::to_string(data[0] & 0x1Fu) + " " +
				std::to_string(Utils::BigEndian::Read32(data, 8)));
		}
		void OnProducerNeedWorstRemoteFractionLost(
			RTC::Producer* /*producer*/, uint32_t /*mappedSsrc*/, uint8_t& /*worst*/) override
		{
		}

	public:
		std::vector<std::string> journal;
		std::vector<Routed> routed;
		std::vector<std::string> rtcp;
		std::vector<size_t> dataLengths;
		std::vector<Result> results;
		std::function<void(RTC::Producer*, uint32_t)> onNewStream;
	};

	class Producer : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			this->channel = std::make_unique<Channel::ChannelSocket>(
				ChannelHost::Read, &this->host, ChannelHost::Write, &this->host);
			this->shared = std::make_unique<RTC::Shared>(
				std::make_unique<ChannelMessageRegistrator>(),
				std::make_unique<Channel::ChannelNotifier>(this->channel.get()));
		}

		void TearDown() override
		{
			this->producer.reset();
			this->shared.reset();
			this->channel->Close();
			this->channel.reset();

			LoopTest::TearDown();
		}

		void Make(const ProducerHelpers::Description& description)
		{
			this->producer =
				ProducerHelpers::Make(this->shared.get(), "p1", description, &this->transport);
		}

		Result Receive(const Rtp& rtp)
		{
			const Bytes bytes = rtp.Serialize();

			this->storage = bytes;
			this->storage.resize(bytes.size() + 200u);

			std::unique_ptr<RTC::RTP::Packet> packet(
				RTC::RTP::Packet::Parse(this->storage.data(), bytes.size(), this->storage.size()));

			// As the transport does with the ids it learnt from its producers.
			packet->AssignExtensionIds(this->producer->GetRtpHeaderExtensionIds());

			return this->producer->ReceiveRtpPacket(packet.get());
		}

		// The events of the producer since the last call.
		std::vector<Event> Events()
		{
			std::vector<Event> events;
			const auto frames = this->host.Frames();

			for (size_t i = this->seen; i < frames.size(); ++i)
			{
				const auto* notification = frames[i]->Notification();

				if (notification && notification->handlerId()->str() == "p1")
				{
					events.push_back(notification->event());
					this->lastNotification = frames[i];
				}
			}

			this->seen = frames.size();

			return events;
		}

		ChannelHost host;
		std::unique_ptr<Channel::ChannelSocket> channel;
		std::unique_ptr<RTC::Shared> shared;
		RecordingTransport transport;
		std::unique_ptr<RTC::Producer> producer;
		Bytes storage;
		size_t seen { 0u };
		std::shared_ptr<ReceivedMessage> lastNotification;
	};

	// The extension elements of a packet, by id.
	std::vector<std::pair<uint8_t, Bytes>> extensionsOf(const RTC::RTP::Packet& packet)
	{
		std::vector<std::pair<uint8_t, Bytes>> extensions;

		for (uint8_t id = 1u; id <= 14u; ++id)
		{
			uint8_t len { 0u };
			const uint8_t* value = packet.GetExtension(id, len);

			if (value)
			{
				extensions.emplace_back(id, Bytes(value, value + len));
			}
		}

		return extensions;
	}
} // namespace

TEST_F(Producer, RewritesVideoToTheConsumableForm)
{
	auto description = ProducerHelpers::Vp8Video();

	description.headerExtensions = {
		{ Uri::MID, 1u },
		{ Uri::ABS_SEND_TIME, 2u },
		{ Uri::VIDEO_ORIENTATION, 3u },
		{ Uri::RTP_STREAM_ID, 5u },
		{ Uri::PLAYOUT_DELAY, 6u },
		// A second id of a kind is ignored: the first one counts.
		{ Uri::VIDEO_ORIENTATION, 7u },
	};
	Make(description);

	EXPECT_EQ(this->producer->GetRtpHeaderExtensionIds().videoOrientation, 3u);

	const Rtp rtp { 1111u,
									101u,
									7u,
									{ { 1u, { 'v' } },
										{ 2u, { 0xA1, 0xA2, 0xA3 } },
										{ 3u, { 0x01 } },
										{ 5u, { 'r', '0' } },
										{ 6u, { 0x0B, 0x0C, 0x0D } },
										{ 7u, { 0x03 } },
										// Not declared: dropped.
										{ 9u, { 0x99 } } } };

	ASSERT_EQ(Receive(rtp), Result::MEDIA);
	ASSERT_EQ(this->transport.routed.size(), 1u);

	auto routed = this->transport.routed[0].Parse();

	ASSERT_NE(routed, nullptr);
	EXPECT_EQ(routed->GetPayloadType(), 111u);
	EXPECT_EQ(routed->GetSsrc(), 5555u);
	EXPECT_EQ(routed->GetSequenceNumber(), 7u);
	// MID slot, playout delay copied, abs-send-time and transport-wide-cc
	// slots zeroed for the send side, video orientation copied: ids equal
	// their types.
	EXPECT_EQ(
		extensionsOf(*routed),
		(std::vector<std::pair<uint8_t, Bytes>> { { 1u, Bytes(8u, 0u) },
																							{ 4u, { 0, 0, 0 } },
																							{ 5u, { 0, 0 } },
																							{ 8u, { 0x01 } },
																							{ 11u, { 0x0B, 0x0C, 0x0D } } }));
	EXPECT_EQ(Routed(routed.get()).bytes.size(), this->transport.routed[0].bytes.size());
	EXPECT_EQ(
		Bytes(routed->GetPayload(), routed->GetPayload() + routed->GetPayloadLength()), rtp.payload);
}

TEST_F(Producer, RewritesAudioWithPacketIds)
{
	auto description = ProducerHelpers::OpusAudio();

	description.headerExtensions = { { Uri::SSRC_AUDIO_LEVEL, 10u }, { Uri::ABS_SEND_TIME, 2u } };
	description.enableQuorvelPacketId = true;
	Make(description);

	for (uint16_t seq = 1u; seq <= 2u; ++seq)
	{
		ASSERT_EQ(
			Receive({ 2222u, 100u, seq, { { 10u, { 0x85 } }, { 2u, { 1, 2, 3 } } }, { 0xF8, 0xFF } }),
			Result::MEDIA);
	}

	ASSERT_EQ(this->transport.routed.size(), 2u);

	std::vector<uint32_t> packetIds;

	for (auto& routed : this->transport.routed)
	{
		auto packet = routed.Parse();
		const auto extensions = extensionsOf(*packet);

		EXPECT_EQ(packet->GetPayloadType(), 110u);
		EXPECT_EQ(packet->GetSsrc(), 6666u);
		// No send-side slots for audio; the level is copied.
		ASSERT_EQ(extensions.size(), 3u);
		EXPECT_EQ(extensions[0], (std::pair<uint8_t, Bytes> { 1u, Bytes(8u, 0u) }));
		EXPECT_EQ(extensions[1], (std::pair<uint8_t, Bytes> { 6u, { 0x85 } }));
		EXPECT_EQ(extensions[2].first, 12u);
		ASSERT_EQ(extensions[2].second.size(), 4u);

		packetIds.push_back(Utils::BigEndian::Read32(extensions[2].second.data(), 0));
	}

	// Drawn one after the other from the thread's counter.
	EXPECT_EQ(packetIds[1], packetIds[0] + 1u);
}

TEST_F(Producer, FindsAndCreatesStreams)
{
	// Simulcast by RID with RTX, announced with the RID extension (id 5) and
	// the repaired RID (id 6).
	auto simulcast = ProducerHelpers::Vp8Video();

	simulcast.headerExtensions = { { Uri::RTP_STREAM_ID, 5u }, { Uri::REPAIRED_RTP_STREAM_ID, 6u } };
	simulcast.encodings = { { std::nullopt, "r0", std::nullopt, "", false },
													{ std::nullopt, "r1", std::nullopt, "", false } };
	simulcast.encodingMappings = { { std::nullopt, "r0", 5000u }, { std::nullopt, "r1", 5001u } };
	Make(simulcast);

	const auto rid = [](uint8_t id, const std::string& value) {
		return std::pair<uint8_t, Bytes> { id, Bytes(value.begin(), value.end()) };
	};
	// RTX payload: the original sequence number (6, the gap), then the media
	// payload.
	const Bytes rtxPayload = { 0x00, 0x06, 0x10, 0x01, 0xAA };

	const struct
	{
		const char* name;
		Rtp rtp;
		Result result;
		size_t streams;
	} steps[] = {
		{ "RTX before its media stream",
			{ 3010u, 102u, 1u, { rid(6u, "r0") }, rtxPayload },
			Result::DISCARDED,
			0u },
		{ "first packet of r0 creates its stream",
			{ 3000u, 101u, 5u, { rid(5u, "r0") } },
			Result::MEDIA,
			1u },
		{ "another SSRC with r0", { 3001u, 101u, 5u, { rid(5u, "r0") } }, Result::DISCARDED, 1u },
		{ "r0 leaves a gap", { 3000u, 101u, 7u, {} }, Result::MEDIA, 1u },
		{ "unknown RID", { 3002u, 101u, 5u, { rid(5u, "r9") } }, Result::DISCARDED, 1u },
		{ "RTX of r0 attaches",
			{ 3010u, 102u, 1u, { rid(6u, "r0") }, rtxPayload },
			Result::RETRANSMISSION,
			1u },
		{ "a second RTX SSRC for r0",
			{ 3011u, 102u, 2u, { rid(6u, "r0") }, rtxPayload },
			Result::DISCARDED,
			1u },
		{ "learnt RTX SSRC without RID, repairing nothing",
			{ 3010u, 102u, 3u, {}, { 0x00, 0x06, 0x10, 0x01 } },
			Result::RETRANSMISSION,
			1u },
		{ "r1 by RID", { 4000u, 101u, 9u, { rid(5u, "r1") } }, Result::MEDIA, 2u },
		{ "known SSRC without RID", { 4000u, 101u, 10u, {} }, Result::MEDIA, 2u },
	};

	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.name);

		EXPECT_EQ(Receive(step.rtp), step.result);
		EXPECT_EQ(this->producer->GetRtpStreams().size(), step.streams);
	}

	EXPECT_EQ(this->transport.journal[0], "new stream 3000 -> 5000");

	// r0 5 and 7, the repaired 6 as media of r0, r1 9 and 10; the RTX packet
	// that repaired nothing is not routed.
	ASSERT_EQ(this->transport.routed.size(), 5u);

	auto repaired = this->transport.routed[2].Parse();

	EXPECT_EQ(repaired->GetSsrc(), 5000u);
	EXPECT_EQ(repaired->GetSequenceNumber(), 6u);
	EXPECT_EQ(repaired->GetPayloadType(), 111u);
}

TEST_F(Producer, SingleStreamTakesTheFirstSsrc)
{
	auto description = ProducerHelpers::Vp8Video();

	description.mid = "v";
	description.encodings = { {} };
	description.encodingMappings = { { std::nullopt, std::nullopt, 5555u } };
	// Payload type 101 has no mapping: its packets are counted, not routed.
	description.codecMappings = { { 102u, 112u } };
	Make(description);

	EXPECT_EQ(Receive({ 7000u, 101u, 1u, {} }), Result::DISCARDED);
	EXPECT_EQ(Receive({ 7001u, 101u, 1u, {} }), Result::DISCARDED);

	// The stream of the first SSRC exists; no other SSRC got one.
	ASSERT_EQ(this->producer->GetRtpStreams().size(), 1u);
	EXPECT_EQ(this->producer->GetRtpStreams().begin()->first->GetSsrc(), 7000u);
	EXPECT_TRUE(this->transport.routed.empty());
}

TEST_F(Producer, PausedProducerCountsButRoutesNothing)
{
	auto description = ProducerHelpers::Vp8Video();

	description.paused = true;
	Make(description);
	Events();

	EXPECT_EQ(Receive({ 1111u, 101u, 1u, {} }), Result::MEDIA);

	// A stream, its score, but no route and no key-frame request.
	EXPECT_EQ(this->transport.journal, (std::vector<std::string> { "new stream 1111 -> 5555" }));
	EXPECT_EQ(Events(), (std::vector<Event> { Event::PRODUCER_SCORE }));
	EXPECT_TRUE(this->transport.routed.empty());
	EXPECT_TRUE(this->transport.rtcp.empty());
	EXPECT_EQ(this->producer->GetRtpStreams().begin()->first->GetPacketCount(), 1u);

	// Requests of consumers are not forwarded while paused.
	this->producer->RequestKeyFrame(5555u);
	EXPECT_TRUE(this->transport.rtcp.empty());
}

TEST_F(Producer, KeyFrameRequests)
{
	Make(ProducerHelpers::Vp8Video());

	// A new stream that does not start with a key frame asks for one (PLI).
	EXPECT_EQ(Receive({ 1111u, 101u, 1u, {}, { 0x10, 0x01, 0xAA } }), Result::MEDIA);
	EXPECT_EQ(this->transport.rtcp, (std::vector<std::string> { "PSFB 1 1111" }));

	// A consumer's request while one is outstanding waits for it.
	this->producer->RequestKeyFrame(5555u);
	EXPECT_EQ(this->transport.rtcp.size(), 1u);

	// An unknown mapped SSRC is reported and ignored.
	{
		CapturedLog log(LogLevel::WARN, &Settings::LogTags::rtcp);

		this->producer->RequestKeyFrame(9999u);

		EXPECT_EQ(
			log.sink.lines,
			(std::vector<std::string> {
				"WRTC::Producer::RequestKeyFrame() | given mappedSsrc not found, ignoring" }));
	}

	// The key frame ends the wait; the next request goes out at once.
	EXPECT_EQ(Receive({ 1111u, 101u, 2u, {}, { 0x10, 0x00, 0xAA } }), Result::MEDIA);
	this->producer->RequestKeyFrame(5555u);
	EXPECT_EQ(this->transport.rtcp, (std::vector<std::string> { "PSFB 1 1111", "PSFB 1 1111" }));
}

TEST_F(Producer, NewStreamStartingWithAKeyFrame)
{
	// FIR only.
	auto description = ProducerHelpers::Vp8Video();

	description.codecs[0].rtcpFeedback = { { "ccm", "fir" } };
	Make(description);

	// A consumer that asks while the stream is announced with a key frame is
	// served by that packet.
	this->transport.onNewStream = [](RTC::Producer* announcing, uint32_t mappedSsrc)
	{ announcing->RequestKeyFrame(mappedSsrc); };

	EXPECT_EQ(Receive({ 1111u, 101u, 1u, {}, { 0x10, 0x00, 0xAA } }), Result::MEDIA);
	EXPECT_TRUE(this->transport.rtcp.empty());

	// Later requests go out as FIR.
	this->producer->RequestKeyFrame(5555u);
	EXPECT_EQ(this->transport.rtcp, (std::vector<std::string> { "PSFB 4 1111" }));
}

TEST_F(Producer, AudioNeverRequestsKeyFrames)
{
	Make(ProducerHelpers::OpusAudio());

	EXPECT_EQ(this->producer->GetKeyFrameRequestManager(), nullptr);
	EXPECT_EQ(Receive({ 2222u, 100u, 1u, {}, { 0xF8 } }), Result::MEDIA);

	this->producer->RequestKeyFrame(6666u);
	EXPECT_TRUE(this->transport.rtcp.empty());
}

TEST_F(Producer, ReceiverReportsArePaced)
{
	TestClock clock(50000u);

	Make(ProducerHelpers::Vp8Video());

	ASSERT_EQ(Receive({ 1111u, 101u, 1u, {}, { 0x10, 0x00 } }), Result::MEDIA);
	ASSERT_EQ(Receive({ 1112u, 102u, 1u, {}, { 0x00, 0x01, 0x10, 0x00 } }), Result::RETRANSMISSION);

	RTC::RTCP::CompoundPacket first;

	// One report per stream and per RTX stream, and a reference time.
	EXPECT_TRUE(this->producer->GetRtcp(&first, clock.NowMs()));
	EXPECT_TRUE(first.HasReceiverReport());
	EXPECT_TRUE(first.HasReceiverReferenceTime());

	// 100 ms later nothing is due.
	RTC::RTCP::CompoundPacket early;

	clock.AdvanceMs(100u);
	EXPECT_TRUE(this->producer->GetRtcp(&early, clock.NowMs()));
	EXPECT_FALSE(early.HasReceiverReport());

	// 870 ms after the first they are due again; a compound that holds a
	// reference time already gets only the reports.
	RTC::RTCP::CompoundPacket withReferenceTime;

	ASSERT_TRUE(withReferenceTime.Add(
		std::span<RTC::RTCP::ReceiverReport* const>(), new RTC::RTCP::ReceiverReferenceTime()));

	const size_t before = withReferenceTime.GetSize();

	clock.AdvanceMs(769u);
	EXPECT_TRUE(this->producer->GetRtcp(&withReferenceTime, clock.NowMs()));
	EXPECT_EQ(withReferenceTime.GetSize(), before);

	clock.AdvanceMs(1u);
	EXPECT_TRUE(this->producer->GetRtcp(&withReferenceTime, clock.NowMs()));
	EXPECT_EQ(withReferenceTime.GetSize(), before + 8u + 2u * 24u);
}

TEST_F(Producer, SenderReportsAndDelaySinceLastReceiverReport)
{
	TestClock clock(50000u);

	Make(ProducerHelpers::Vp8Video());

	ASSERT_EQ(Receive({ 1111u, 101u, 1u, {}, { 0x10, 0x00 } }), Result::MEDIA);
	ASSERT_EQ(Receive({ 1112u, 102u, 1u, {}, { 0x00, 0x01, 0x10, 0x00 } }), Result::RETRANSMISSION);

	const auto report = [this](uint32_t ssrc)
	{
		RTC::RTCP::SenderReport senderReport;

		senderReport.SetSsrc(ssrc);
		senderReport.SetNtpSec(0xE0000001u);
		senderReport.SetNtpFrac(0x80000000u);
		senderReport.SetRtpTs(90000u);
		this->producer->ReceiveRtcpSenderReport(&senderReport);
	};

	// The media SSRC twice, the RTX SSRC, an unknown one.
	report(1111u);
	report(1111u);
	report(1112u);
	report(9999u);

	std::vector<std::string> reports;

	for (const auto& entry : this->transport.journal)
	{
		if (entry.starts_with("sender report"))
		{
			reports.push_back(entry);
		}
	}

	EXPECT_EQ(
		reports, (std::vector<std::string> { "sender report 1111 first", "sender report 1111" }));

	auto* rtpStream = this->producer->GetRtpStreams().begin()->first;

	EXPECT_EQ(rtpStream->GetSenderReportTs(), 90000u);

	// A DLRR block answering a receiver reference time sent 150 ms ago and held
	// 50 ms by the endpoint.
	RTC::RTCP::DelaySinceLastRr::SsrcInfo ssrcInfo;

	ssrcInfo.SetSsrc(1111u);
	ssrcInfo.SetLastReceiverReport(Utils::NtpMiddle32(Utils::MsToNtp(clock.NowMs() - 150u)));
	ssrcInfo.SetDelaySinceLastReceiverReport(Utils::MsToCompactDelay(50u));
	this->producer->ReceiveRtcpXrDelaySinceLastRr(&ssrcInfo);

	EXPECT_NEAR(rtpStream->GetRtt(), 100.0f, 1.0f);

	// The RTX SSRC is not looked up for DLRR.
	ssrcInfo.SetSsrc(1112u);
	ssrcInfo.SetLastReceiverReport(Utils::NtpMiddle32(Utils::MsToNtp(clock.NowMs() - 300u)));
	this->producer->ReceiveRtcpXrDelaySinceLastRr(&ssrcInfo);

	EXPECT_NEAR(rtpStream->GetRtt(), 100.0f, 1.0f);
}

TEST_F(Producer, VideoOrientationChanges)
{
	auto description = ProducerHelpers::Vp8Video();

	description.headerExtensions = { { Uri::VIDEO_ORIENTATION, 3u } };
	Make(description);
	Events();

	// Camera bit 3, flip bit 2, rotation in the low 2 bits (0, 90, 180, 270).
	const struct
	{
		uint8_t value;
		bool event;
	} packets[] = {
		{ 0x01, true }, { 0x01, false }, { 0x02, true }, { 0x0A, true }, { 0x0A, false }
	};
	uint16_t seq { 1u };

	for (const auto& packet : packets)
	{
		SCOPED_TRACE(static_cast<int>(packet.value));

		ASSERT_EQ(Receive({ 1111u, 101u, seq++, { { 3u, { packet.value } } } }), Result::MEDIA);

		const auto events = Events();
		const bool changed =
			std::find(events.begin(), events.end(), Event::PRODUCER_VIDEO_ORIENTATION_CHANGE) !=
			events.end();

		EXPECT_EQ(changed, packet.event);
	}

	const auto* orientation = this->producer->GetVideoOrientation();

	ASSERT_NE(orientation, nullptr);
	EXPECT_TRUE(orientation->camera);
	EXPECT_FALSE(orientation->flip);
	EXPECT_EQ(orientation->rotation, 180u);

	const auto* body =
		this->lastNotification->Notification()->body_as_Producer_VideoOrientationChangeNotification();

	ASSERT_NE(body, nullptr);
	EXPECT_TRUE(body->camera());
	EXPECT_EQ(body->rotation(), 180u);
}
