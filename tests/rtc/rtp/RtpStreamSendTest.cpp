#include "rtc/rtp/RtpStreamSend.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include "FBS/rtpStream_generated.h"

#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"
#include "rtc/rtp/SharedPacket.hpp"
#include "tests/DeathTest.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"
#include "tests/rtc/rtp/StreamHelpers.hpp"
#include "worker/utils/NtpTime.hpp"

using RTC::RTP::Packet;
using RTC::RTP::RtpStreamSend;
using RTC::RTP::SharedPacket;
using Result = RTC::RTP::RtpStreamSend::ReceivePacketResult;
using PacketHelpers::Bytes;
using PacketHelpers::BytesOf;
using StreamHelpers::OwnedPacket;

namespace
{
	constexpr uint32_t Ssrc { 1111u };
	constexpr uint8_t PayloadType { 96u };
	constexpr uint32_t RtxSsrc { 2222u };
	constexpr uint8_t RtxPayloadType { 97u };
	// What the producer's packets carry; the consumer's stream sends as Ssrc.
	constexpr uint32_t ProducerSsrc { 0xAAAAu };

	RtpStreamSend::Params videoParams(bool useNack)
	{
		auto params = StreamHelpers::VideoParams(Ssrc, PayloadType);

		params.useNack = useNack;

		return params;
	}

	struct Retransmission
	{
		uint8_t payloadType;
		uint32_t ssrc;
		uint16_t seq;
		uint32_t timestamp;
		bool marker;
		Bytes payload;
		std::string mid;
		Bytes bytes;
	};

	class RecordingListener : public RtpStreamSend::Listener
	{
	public:
		void OnRtpStreamScore(RTC::RTP::RtpStream* /*stream*/, uint8_t score, uint8_t previous) override
		{
			this->scores.emplace_back(previous, score);
		}

		void OnRtpStreamRetransmitRtpPacket(RtpStreamSend* /*stream*/, Packet* packet) override
		{
			Retransmission retransmission { packet->GetPayloadType(),
																			packet->GetSsrc(),
																			packet->GetSequenceNumber(),
																			packet->GetTimestamp(),
																			packet->HasMarker(),
																			PacketHelpers::PayloadOf(*packet),
																			{},
																			BytesOf(*packet) };

			packet->ReadMid(retransmission.mid);
			this->sent.push_back(retransmission);
		}

		std::vector<uint16_t> SentSeqs() const
		{
			std::vector<uint16_t> seqs;

			for (const auto& retransmission : this->sent)
			{
				seqs.push_back(retransmission.seq);
			}

			return seqs;
		}

		std::vector<Retransmission> sent;
		std::vector<std::pair<uint8_t, uint8_t>> scores;
	};

	// What a consumer does with each packet it forwards: rewrite the header to
	// its stream, hand it over, put the producer's header back, and fill the
	// shared copy when its stream kept the packet.
	class Consumer
	{
	public:
		explicit Consumer(RtpStreamSend& sendStream) : stream(sendStream) {}

		Result Send(uint16_t seq, uint32_t timestamp, bool marker = false)
		{
			OwnedPacket packet(ProducerSsrc, PayloadType, static_cast<uint16_t>(seq + 5000u), 777u, 40u);

			// A one-byte VP8 descriptor (start of partition), which a receiver's
			// codec parsing leaves as it is, then bytes that tell packets apart.
			packet->GetPayload()[0] = 0x10;

			for (size_t i = 1; i < packet->GetPayloadLength(); ++i)
			{
				packet->GetPayload()[i] = static_cast<uint8_t>(seq + i);
			}

			return Send(packet.get(), seq, timestamp, marker);
		}

		Result Send(Packet* packet, uint16_t seq, uint32_t timestamp, bool marker = false)
		{
			const uint32_t ssrc = packet->GetSsrc();
			const uint16_t producerSeq = packet->GetSequenceNumber();
			const uint32_t producerTimestamp = packet->GetTimestamp();
			const bool producerMarker = packet->HasMarker();
			SharedPacket shared;

			packet->SetSsrc(Ssrc);
			packet->SetSequenceNumber(seq);
			packet->SetTimestamp(timestamp);
			packet->SetMarker(marker);

			const Result result = this->stream.ReceivePacket(packet, shared);

			this->lastSent = BytesOf(*packet);

			packet->SetSsrc(ssrc);
			packet->SetSequenceNumber(producerSeq);
			packet->SetTimestamp(producerTimestamp);
			packet->SetMarker(producerMarker);

			if (result == Result::ACCEPTED_AND_STORED)
			{
				shared.StorePacket(packet);
				this->stored.push_back(shared);
				this->storedAtStore.push_back(BytesOf(*shared.GetPacket()));
			}

			return result;
		}

		// The bytes of every stored copy.
		std::vector<Bytes> StoredBytes() const
		{
			std::vector<Bytes> all;

			for (const auto& shared : this->stored)
			{
				all.push_back(BytesOf(*shared.GetPacket()));
			}

			return all;
		}

		RtpStreamSend& stream;
		std::vector<SharedPacket> stored;
		// Each stored copy as it was when stored.
		std::vector<Bytes> storedAtStore;
		// The last packet as it went out, in this stream's form.
		Bytes lastSent;
	};

	std::unique_ptr<RtpStreamSend::NackPacket>
	nack(std::initializer_list<std::pair<uint16_t, uint16_t>> items)
	{
		auto packet = std::make_unique<RtpStreamSend::NackPacket>(0u, Ssrc);

		for (const auto& [pid, blp] : items)
		{
			packet->AddItem(new RTC::RTCP::FeedbackRtpNackItem(pid, blp));
		}

		return packet;
	}

	// A receiver report whose LSR and DLSR put the round trip at `rttMs`.
	std::unique_ptr<RTC::RTCP::ReceiverReport>
	reportWithRtt(uint64_t nowMs, uint64_t rttMs, int32_t totalLost = 0)
	{
		auto report = std::make_unique<RTC::RTCP::ReceiverReport>();
		constexpr uint64_t HeldMs { 100u };

		report->SetSsrc(Ssrc);
		report->SetLastSenderReport(Utils::NtpMiddle32(Utils::MsToNtp(nowMs - rttMs - HeldMs)));
		report->SetDelaySinceLastSenderReport(Utils::MsToCompactDelay(HeldMs));
		report->SetTotalLost(totalLost);

		return report;
	}
} // namespace

TEST(RtpStreamSend, ReceivePacketResults)
{
	TestClock clock;
	RecordingListener listener;

	struct Step
	{
		uint16_t seq;
		uint32_t timestamp;
		Result result;
	};

	struct Case
	{
		const char* name;
		bool useNack;
		std::vector<Step> steps;
		uint64_t counted;
	};

	const Case cases[] = {
		{ "without NACK every valid packet is accepted",
			false,
			{ { 10, 1000, Result::ACCEPTED },
				{ 10, 1000, Result::ACCEPTED },
				{ 11, 2000, Result::ACCEPTED } },
			3u },
		{ "with NACK packets are stored once",
			true,
			{ { 10, 1000, Result::ACCEPTED_AND_STORED },
				{ 12, 3000, Result::ACCEPTED_AND_STORED },
				{ 10, 1000, Result::DISCARDED },
				{ 11, 2000, Result::ACCEPTED_AND_STORED } },
			3u },
		{ "a packet the buffer refuses is still sent and counted",
			true,
			{ { 10, 5000, Result::ACCEPTED_AND_STORED }, { 11, 4000, Result::ACCEPTED } },
			2u },
		{ "a sequence jump is discarded until confirmed",
			true,
			{ { 10, 1000, Result::ACCEPTED_AND_STORED },
				{ 20000, 2000, Result::DISCARDED },
				{ 20001, 3000, Result::ACCEPTED_AND_STORED } },
			2u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RtpStreamSend stream(&listener, videoParams(c.useNack), "");
		Consumer consumer(stream);

		for (const auto& step : c.steps)
		{
			SCOPED_TRACE(step.seq);
			EXPECT_EQ(consumer.Send(step.seq, step.timestamp), step.result);
		}

		EXPECT_EQ(stream.GetPacketCount(), c.counted);
	}

	RtpStreamSend stream(&listener, videoParams(true), "");
	OwnedPacket foreign(ProducerSsrc, PayloadType, 1, 1);

	EXPECT_DEATH(
		stream.ReceivePacket(foreign.get(), SharedPacket()),
		"RTP packet SSRC does not match the encodings SSRC");
}

TEST(RtpStreamSend, NackRetransmitsStoredPacketsOncePerRtt)
{
	TestClock clock;
	StreamHelpers::StreamLog log;
	RecordingListener listener;
	RtpStreamSend stream(&listener, videoParams(true), "");
	Consumer consumer(stream);

	// 100 to 120 except 105 (never sent: a blank).
	for (uint16_t seq = 100; seq <= 120; ++seq)
	{
		if (seq != 105)
		{
			ASSERT_EQ(consumer.Send(seq, seq * 3000u), Result::ACCEPTED_AND_STORED);
		}
	}

	// PID 100 with every BLP bit: 101 to 116; 105 is not stored and 117 is
	// beyond the item. A second item for 118 and one for a number never sent.
	stream.ReceiveNack(nack({ { 100, 0xFFFF }, { 118, 0x0000 }, { 9000, 0x0001 } }).get());

	std::vector<uint16_t> expected;

	for (uint16_t seq = 100; seq <= 116; ++seq)
	{
		if (seq != 105)
		{
			expected.push_back(seq);
		}
	}

	expected.push_back(118);
	EXPECT_EQ(listener.SentSeqs(), expected);
	EXPECT_EQ(stream.GetNackCount(), 1u);
	EXPECT_EQ(stream.GetNackPacketCount(), 17u + 1u + 2u);
	EXPECT_EQ(stream.GetPacketsRetransmitted(), 17u);
	EXPECT_EQ(stream.GetPacketsRepaired(), 17u);

	// No RTT known: the guard is 100 ms.
	struct Step
	{
		uint64_t advanceMs;
		size_t resent;
	};

	const Step steps[] = { { 0u, 0u }, { 100u, 0u }, { 1u, 1u }, { 50u, 0u }, { 101u, 1u } };

	for (const auto& step : steps)
	{
		SCOPED_TRACE(::testing::Message() << "at " << clock.NowMs());

		clock.AdvanceMs(step.advanceMs);
		listener.sent.clear();
		stream.ReceiveNack(nack({ { 118, 0 } }).get());
		EXPECT_EQ(listener.sent.size(), step.resent);
	}

	EXPECT_TRUE(log.Contains(
		"ignoring retransmission for a packet already resent in the last RTT ms [seq:118, rtt:100]"));
	// Resending counts as a retransmission, but only the first repairs.
	EXPECT_EQ(stream.GetPacketsRetransmitted(), 19u);
	EXPECT_EQ(stream.GetPacketsRepaired(), 17u);

	// A measured RTT of 300 ms becomes the guard.
	stream.ReceiveRtcpReceiverReport(reportWithRtt(clock.NowMs(), 300u).get());
	EXPECT_NEAR(stream.GetRtt(), 300.0f, 1.0f);

	const Step measured[] = { { 0u, 1u }, { 299u, 0u }, { 2u, 1u } };

	for (const auto& step : measured)
	{
		SCOPED_TRACE(::testing::Message() << "at " << clock.NowMs());

		clock.AdvanceMs(step.advanceMs);
		listener.sent.clear();
		stream.ReceiveNack(nack({ { 119, 0 } }).get());
		EXPECT_EQ(listener.sent.size(), step.resent);
	}
}

TEST(RtpStreamSend, RtxRetransmissionLeavesTheStoredCopyUnchanged)
{
	TestClock clock;
	RecordingListener listener;
	RtpStreamSend stream(&listener, videoParams(true), "consumer");
	Consumer consumer(stream);

	stream.SetRtx(RtxPayloadType, RtxSsrc);

	// Timestamps that keep growing while the sequence numbers wrap.
	const auto timestampOf = [](uint16_t seq) { return static_cast<uint16_t>(seq + 6u) * 3000u; };

	// The producer's packets carry a MID element with room for the consumer's.
	// Eight bytes of room; the MID itself is two.
	const uint8_t producerMid[8] = { 'p', '0' };
	RTC::RTP::HeaderExtensionIds ids;

	ids.Set(RTC::RtpHeaderExtensionUri::Type::MID, 1);

	for (uint16_t seq = 65530; seq != 4; ++seq)
	{
		OwnedPacket packet(ProducerSsrc, PayloadType, 40000, 123456u, 50u);
		const Packet::Extension extensions[] = { { RTC::RtpHeaderExtensionUri::Type::MID, 1, 8,
																							 producerMid } };

		packet->SetExtensions(Packet::ExtensionsType::ONE_BYTE, extensions);
		packet->AssignExtensionIds(ids);
		ASSERT_TRUE(packet->UpdateMid("p0"));

		for (size_t i = 0; i < packet->GetPayloadLength(); ++i)
		{
			packet->GetPayload()[i] = static_cast<uint8_t>(i * 7u);
		}

		// One packet is padded, with padding bytes that are not all zero: RTX
		// leaves the padding out, and the copy must get it back.
		if (seq == 0)
		{
			packet->SetPaddingLength(4u);

			uint8_t* padding = packet->GetBuffer() + packet->GetLength() - 4u;

			padding[0] = 0xE1;
			padding[1] = 0xE2;
			padding[2] = 0xE3;
		}

		ASSERT_EQ(
			consumer.Send(packet.get(), seq, timestampOf(seq), seq == 3), Result::ACCEPTED_AND_STORED);
	}

	const std::vector<Bytes> before = consumer.StoredBytes();

	// Across the sequence wrap, in two NACKs and one item of two.
	stream.ReceiveNack(nack({ { 65534, 0x0002 } }).get());
	stream.ReceiveNack(nack({ { 2, 0x0001 } }).get());

	ASSERT_EQ(listener.sent.size(), 4u);

	const uint16_t originalSeqs[] = { 65534, 0, 2, 3 };

	for (size_t i = 0; i < listener.sent.size(); ++i)
	{
		const auto& sent = listener.sent[i];

		SCOPED_TRACE(originalSeqs[i]);
		EXPECT_EQ(sent.payloadType, RtxPayloadType);
		EXPECT_EQ(sent.ssrc, RtxSsrc);
		EXPECT_EQ(sent.timestamp, timestampOf(originalSeqs[i]));
		EXPECT_EQ(sent.marker, originalSeqs[i] == 3);
		EXPECT_EQ(sent.mid, "consumer");

		if (i > 0)
		{
			EXPECT_EQ(sent.seq, static_cast<uint16_t>(listener.sent[i - 1].seq + 1u));
		}

		// RFC 4588: the original sequence number, then the original payload,
		// without padding.
		EXPECT_EQ(sent.bytes[0] & 0x20, 0);
		ASSERT_EQ(sent.payload.size(), 52u);
		EXPECT_EQ(sent.payload[0], originalSeqs[i] >> 8);
		EXPECT_EQ(sent.payload[1], originalSeqs[i] & 0xFF);
		EXPECT_EQ(sent.payload[2 + 49], static_cast<uint8_t>(49 * 7));
	}

	EXPECT_EQ(consumer.StoredBytes(), before);
}

TEST(RtpStreamSend, RetransmissionReappliesThePayloadRewrite)
{
	// A codec handler whose per-consumer rewrite is the first payload byte.
	class FirstByteHandler : public RTC::RTP::Codecs::PayloadDescriptorHandler
	{
	public:
		struct Encoder : RTC::RTP::Codecs::PayloadDescriptor::Encoder
		{
			explicit Encoder(uint8_t byte) : value(byte) {}
			uint8_t value;
		};

		void Dump(int /*indentation*/) const override {}
		bool Process(
			RTC::RTP::Codecs::EncodingContext* /*context*/, Packet* /*packet*/, bool& /*marker*/) override
		{
			return true;
		}
		void RtpPacketChanged(Packet* /*packet*/) override {}
		std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetEncoder() const override
		{
			return std::make_unique<Encoder>(this->consumerValue);
		}
		void Encode(Packet* packet, RTC::RTP::Codecs::PayloadDescriptor::Encoder* encoder) override
		{
			this->saved = packet->GetPayload()[0];
			packet->GetPayload()[0] = static_cast<Encoder*>(encoder)->value;
		}
		void Restore(Packet* packet) override { packet->GetPayload()[0] = this->saved; }
		uint8_t GetSpatialLayer() const override { return 0u; }
		uint8_t GetTemporalLayer() const override { return 0u; }
		bool IsKeyFrame() const override { return false; }

		uint8_t consumerValue { 0u };
		uint8_t saved { 0u };
	};

	TestClock clock;
	RecordingListener listener;
	RtpStreamSend stream(&listener, videoParams(true), "");
	Consumer consumer(stream);
	OwnedPacket packet(ProducerSsrc, PayloadType, 40000, 123456u, 10u);
	auto* handler = new FirstByteHandler();

	packet->GetPayload()[0] = 0x11;
	packet->SetPayloadDescriptorHandler(handler);
	handler->consumerValue = 0x99;

	ASSERT_EQ(consumer.Send(packet.get(), 7, 7000), Result::ACCEPTED_AND_STORED);

	const std::vector<Bytes> before = consumer.StoredBytes();

	stream.ReceiveNack(nack({ { 7, 0 } }).get());

	ASSERT_EQ(listener.sent.size(), 1u);
	EXPECT_EQ(listener.sent[0].payload[0], 0x99);
	EXPECT_EQ(consumer.StoredBytes(), before);
}

TEST(RtpStreamSend, NothingToResend)
{
	TestClock clock;
	StreamHelpers::StreamLog log;
	RecordingListener listener;

	// Without NACK there is no buffer.
	RtpStreamSend plain(&listener, videoParams(false), "");
	Consumer plainConsumer(plain);

	ASSERT_EQ(plainConsumer.Send(1, 100), Result::ACCEPTED);
	plain.ReceiveNack(nack({ { 1, 0 } }).get());
	EXPECT_TRUE(log.Contains("NACK not supported"));
	EXPECT_EQ(plain.GetNackCount(), 1u);

	// Pausing and a sequence re-sync empty the buffer.
	RtpStreamSend paused(&listener, videoParams(true), "");
	Consumer pausedConsumer(paused);

	ASSERT_EQ(pausedConsumer.Send(1, 100), Result::ACCEPTED_AND_STORED);
	paused.ReceiveRtcpReceiverReport(
		[]
		{
			auto report = std::make_unique<RTC::RTCP::ReceiverReport>();
			report->SetJitter(40u);
			return report;
		}()
			.get());
	EXPECT_EQ(paused.GetJitter(), 40.0f);
	paused.Pause();
	EXPECT_EQ(paused.GetJitter(), 0.0f);
	paused.ReceiveNack(nack({ { 1, 0 } }).get());

	RtpStreamSend resynced(&listener, videoParams(true), "");
	Consumer resyncedConsumer(resynced);

	ASSERT_EQ(resyncedConsumer.Send(1, 100), Result::ACCEPTED_AND_STORED);
	ASSERT_EQ(resyncedConsumer.Send(30000, 200), Result::DISCARDED);
	ASSERT_EQ(resyncedConsumer.Send(30001, 300), Result::ACCEPTED_AND_STORED);
	resynced.ReceiveNack(nack({ { 1, 0 } }).get());

	EXPECT_TRUE(listener.sent.empty());

	resynced.ReceiveNack(nack({ { 30001, 0 } }).get());
	EXPECT_EQ(listener.SentSeqs(), std::vector<uint16_t>({ 30001 }));
}

TEST(RtpStreamSend, SenderReportFollowsTheLoopClock)
{
	TestClock clock(7000500u);
	RecordingListener listener;
	RtpStreamSend stream(&listener, videoParams(true), "");
	Consumer consumer(stream);

	EXPECT_EQ(stream.GetRtcpSenderReport(clock.NowMs()), nullptr);

	ASSERT_EQ(consumer.Send(10, 4294960000u), Result::ACCEPTED_AND_STORED);
	ASSERT_EQ(consumer.Send(11, 4294963000u), Result::ACCEPTED_AND_STORED);
	clock.AdvanceMs(500u);

	std::unique_ptr<RTC::RTCP::SenderReport> report(stream.GetRtcpSenderReport(clock.NowMs()));

	ASSERT_NE(report, nullptr);
	EXPECT_EQ(report->GetSsrc(), Ssrc);
	// 500 ms at 90 kHz past the newest timestamp, across the 32-bit wrap.
	EXPECT_EQ(report->GetRtpTs(), static_cast<uint32_t>(4294963000u + 45000u));
	EXPECT_EQ(report->GetNtpSec(), 7001u);
	EXPECT_EQ(report->GetNtpFrac(), 0u);
	EXPECT_EQ(report->GetPacketCount(), 2u);
	EXPECT_EQ(report->GetOctetCount(), 2u * (12u + 40u));
	EXPECT_EQ(stream.GetSenderReportNtpMs(), 7001000u);
	EXPECT_EQ(stream.GetSenderReportTs(), report->GetRtpTs());

	// A caller's clock behind the newest packet does not move the timestamp back.
	report.reset(stream.GetRtcpSenderReport(clock.NowMs() - 600u));
	EXPECT_EQ(report->GetRtpTs(), 4294963000u);
}

TEST(RtpStreamSend, ReceiverReportsAndScore)
{
	TestClock clock;
	RecordingListener listener;
	RtpStreamSend stream(&listener, videoParams(true), "");
	Consumer consumer(stream);

	for (uint16_t seq = 1; seq <= 100; ++seq)
	{
		ASSERT_EQ(consumer.Send(seq, seq * 900u), Result::ACCEPTED_AND_STORED);
	}

	// Five of the ten lost come back through retransmission.
	stream.ReceiveNack(nack({ { 10, 0x000F } }).get());
	ASSERT_EQ(listener.sent.size(), 5u);

	auto report = reportWithRtt(clock.NowMs(), 250u, 10);

	report->SetFractionLost(25u);
	report->SetJitter(123u);
	stream.ReceiveRtcpReceiverReport(report.get());

	EXPECT_NEAR(stream.GetRtt(), 250.0f, 1.0f);
	EXPECT_EQ(stream.GetPacketsLost(), 10);
	EXPECT_EQ(stream.GetFractionLost(), 25u);
	EXPECT_EQ(stream.GetJitter(), 123.0f);
	// 100 sent, 10 lost, 5 retransmitted and repaired: interval score 8.
	EXPECT_EQ(stream.GetScore(), 8u);
	EXPECT_EQ(listener.scores, (std::vector<std::pair<uint8_t, uint8_t>>({ { 10, 8 } })));

	// Nothing sent since: the interval scores 10; history 8, 10 gives
	// (8 + 20) / 3 = 9.33.
	stream.ReceiveRtcpReceiverReport(reportWithRtt(clock.NowMs(), 250u, 10).get());
	EXPECT_EQ(stream.GetScore(), 9u);

	// LSR 0: no RTT.
	report->SetLastSenderReport(0u);
	stream.ReceiveRtcpReceiverReport(report.get());
	EXPECT_EQ(stream.GetRtt(), 0.0f);
}

TEST(RtpStreamSend, ReferenceTimeSdesAndStats)
{
	TestClock clock(5000000u);
	RecordingListener listener;
	RtpStreamSend stream(&listener, videoParams(false), "");

	EXPECT_EQ(stream.GetRtcpXrDelaySinceLastRrSsrcInfo(clock.NowMs()), nullptr);

	RTC::RTCP::ReceiverReferenceTime rrt;

	rrt.SetNtpSec(0x00012345u);
	rrt.SetNtpFrac(0xABCD0000u);
	stream.ReceiveRtcpXrReceiverReferenceTime(&rrt);
	clock.AdvanceMs(1500u);

	std::unique_ptr<RTC::RTCP::DelaySinceLastRr::SsrcInfo> info(
		stream.GetRtcpXrDelaySinceLastRrSsrcInfo(clock.NowMs()));

	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->GetSsrc(), Ssrc);
	EXPECT_EQ(info->GetLastReceiverReport(), 0x2345ABCDu);
	// 1.5 s in 1/65536 s.
	EXPECT_EQ(info->GetDelaySinceLastReceiverReport(), 0x00018000u);

	std::unique_ptr<RTC::RTCP::SdesChunk> chunk(stream.GetRtcpSdesChunk());

	ASSERT_EQ(std::distance(chunk->Begin(), chunk->End()), 1);
	EXPECT_EQ(chunk->GetSsrc(), Ssrc);
	EXPECT_EQ((*chunk->Begin())->GetType(), RTC::RTCP::SdesItem::Type::CNAME);
	EXPECT_EQ(std::string((*chunk->Begin())->GetValue(), (*chunk->Begin())->GetLength()), "cname");

	stream.ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::PLI);
	stream.ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::FIR);
	stream.ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::FIR);
	stream.ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::SLI);
	EXPECT_EQ(stream.GetPliCount(), 1u);
	EXPECT_EQ(stream.GetFirCount(), 2u);

	Consumer consumer(stream);

	ASSERT_EQ(consumer.Send(1, 100), Result::ACCEPTED);
	ASSERT_EQ(consumer.Send(2, 200), Result::ACCEPTED);

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(stream.FillBufferStats(builder));

	const auto* stats = flatbuffers::GetRoot<FBS::RtpStream::Stats>(builder.GetBufferPointer());
	const auto* sendStats = stats->data_as_SendStats();

	ASSERT_NE(sendStats, nullptr);
	EXPECT_EQ(sendStats->packetCount(), 2u);
	EXPECT_EQ(sendStats->byteCount(), 2u * (12u + 40u));
	EXPECT_EQ(sendStats->bitrate(), stream.GetBitrate(clock.NowMs()));
	EXPECT_GT(sendStats->bitrate(), 0u);
	EXPECT_EQ(sendStats->base()->data_as_BaseStats()->pliCount(), 1u);

	EXPECT_DEATH(stream.GetBitrate(clock.NowMs(), 0, 0), "invalid method call");
	EXPECT_DEATH(stream.GetSpatialLayerBitrate(clock.NowMs(), 0), "invalid method call");
	EXPECT_DEATH(stream.GetLayerBitrate(clock.NowMs(), 0, 0), "invalid method call");
}

// Timers of the receive stream need a loop.
class RtpStreamSendLoop : public LoopTest
{
};

// The NACK path end to end: the receive stream's NACK bytes are parsed as an
// endpoint's RTCP, the send stream answers with RTX, and the receive stream
// takes the RTX packets back as the packets that were lost.
TEST_F(RtpStreamSendLoop, NackRepairsLostPacketsThroughRtx)
{
	TestClock clock;
	StreamHelpers::RecvRecorder receiver;
	auto recvParams = StreamHelpers::VideoParams(Ssrc, PayloadType);

	recvParams.useNack = true;

	RTC::RTP::RtpStreamRecv recvStream(&receiver, recvParams, 10u, false);
	RecordingListener sender;
	RtpStreamSend sendStream(&sender, videoParams(true), "");
	Consumer consumer(sendStream);

	recvStream.SetRtx(RtxPayloadType, RtxSsrc);
	sendStream.SetRtx(RtxPayloadType, RtxSsrc);

	// Lost on the way, across the sequence wrap.
	const std::set<uint16_t> lost = { 65533, 65534, 0, 1, 9 };
	std::map<uint16_t, Bytes> wire;
	std::map<uint16_t, Bytes> repaired;

	// Hands every NACK the receiver sent to the sender and every RTX packet
	// the sender sent to the receiver.
	const auto exchange = [&]
	{
		for (const auto& rtcp : receiver.rtcp)
		{
			for (RTC::RTCP::Packet* packet = RTC::RTCP::Packet::Parse(rtcp.data(), rtcp.size()); packet;)
			{
				std::unique_ptr<RTC::RTCP::Packet> owned(packet);

				if (const auto* nack = dynamic_cast<const RtpStreamSend::NackPacket*>(packet))
				{
					sendStream.ReceiveNack(nack);
				}

				packet = packet->GetNext();
			}
		}

		receiver.rtcp.clear();

		for (const auto& retransmission : sender.sent)
		{
			OwnedPacket rtx(retransmission.bytes);

			ASSERT_NE(rtx.get(), nullptr);
			ASSERT_EQ(rtx->GetSsrc(), RtxSsrc);
			ASSERT_TRUE(recvStream.ReceiveRtxPacket(rtx.get()));
			repaired[rtx->GetSequenceNumber()] = BytesOf(*rtx.get());
		}

		sender.sent.clear();
	};

	uint32_t timestamp { 90000u };

	for (uint16_t seq = 65530; seq != 20; ++seq, timestamp += 1800u)
	{
		ASSERT_EQ(consumer.Send(seq, timestamp, seq % 4 == 0), Result::ACCEPTED_AND_STORED);

		wire[seq] = consumer.lastSent;

		if (!lost.contains(seq))
		{
			OwnedPacket packet(consumer.lastSent);

			ASSERT_TRUE(recvStream.ReceivePacket(packet.get()));
		}

		clock.AdvanceMs(20u);

		if (recvStream.GetNackGenerator()->IsTimerActive())
		{
			TestClock::Expire(recvStream.GetNackGenerator()->GetTimer(), recvStream.GetNackGenerator());
		}

		exchange();
	}

	// Every loss asked for once and repaired once, to the byte of the packet
	// that went out.
	EXPECT_EQ(recvStream.GetNackGenerator()->GetNackListLength(), 0u);
	EXPECT_EQ(sendStream.GetNackPacketCount(), lost.size());
	EXPECT_EQ(sendStream.GetPacketsRetransmitted(), lost.size());
	EXPECT_EQ(recvStream.GetPacketsRetransmitted(), lost.size());
	EXPECT_EQ(recvStream.GetPacketsRepaired(), lost.size());
	ASSERT_EQ(repaired.size(), lost.size());

	for (const uint16_t seq : lost)
	{
		SCOPED_TRACE(seq);
		EXPECT_EQ(repaired[seq], wire[seq]);
	}

	// The copies the sender keeps are as they were stored.
	EXPECT_EQ(consumer.StoredBytes(), consumer.storedAtStore);
}
