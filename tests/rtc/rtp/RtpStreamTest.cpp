/*
 * Tests the base RTP stream through a minimal subclass whose pause, resume and bitrate duties do
 * nothing or return zero, and whose sequence-reset hook only counts its calls. Packets come from
 * the stream helpers and go in through ReceiveStreamPacket, while a listener records each (new
 * score, previous score) pair it is told about. Tests that need time create a TestClock before the
 * stream, so the times the stream records are the test's clock values. Table-driven cases cover
 * the sequence windows, newest-timestamp tracking, interval and weighted scores, score resets, and
 * the flatbuffer dump and stats output.
 */
#include "rtc/rtp/RtpStream.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/TestClock.hpp"
#include "tests/rtc/rtp/StreamHelpers.hpp"

namespace
{
	using StreamHelpers::OwnedPacket;

	constexpr uint32_t Ssrc { 1111u };
	constexpr uint8_t PayloadType { 96u };

	// The base with the concrete kinds' duties reduced to recording.
	class TestStream final : public RTC::RTP::RtpStream
	{
	public:
		using RtpStream::RtpStream;
		using RtpStream::UpdateScore;

		void Pause() override {}
		void Resume() override {}
		uint32_t GetBitrate(uint64_t /*nowMs*/) override { return 0u; }
		uint32_t GetBitrate(uint64_t /*nowMs*/, uint8_t /*spatial*/, uint8_t /*temporal*/) override
		{
			return 0u;
		}
		uint32_t GetSpatialLayerBitrate(uint64_t /*nowMs*/, uint8_t /*spatial*/) override { return 0u; }
		uint32_t GetLayerBitrate(uint64_t /*nowMs*/, uint8_t /*spatial*/, uint8_t /*temporal*/) override
		{
			return 0u;
		}

		// Writes the protected round-trip time and jitter directly. BaseStats then checks how they
		// appear in the stats: a jitter of 12.9 reads back as 12, and a negative RTT reads back as
		// 0.
		void SetFigures(float newRtt, float newJitter)
		{
			this->rtt = newRtt;
			this->jitter = newJitter;
		}

		// Counts calls of UserOnSequenceNumberReset; the sequence cases expect one per accepted
		// re-sync.
		size_t sequenceResets { 0u };

	protected:
		// The only hook given a body, so the sequence tests can see when the base reports a reset.
		void UserOnSequenceNumberReset() override { ++this->sequenceResets; }
	};

	class ScoreRecorder : public RTC::RTP::RtpStream::Listener
	{
	public:
		void
		OnRtpStreamScore(RTC::RTP::RtpStream* /*stream*/, uint8_t score, uint8_t previousScore) override
		{
			this->calls.emplace_back(score, previousScore);
		}

		// Every notification in arrival order. A score that does not change adds nothing here.
		std::vector<std::pair<uint8_t, uint8_t>> calls;
	};

	RTC::RTP::RtpStream::Params videoParams()
	{
		return StreamHelpers::VideoParams(Ssrc, PayloadType);
	}

	// Builds a packet with the fixed SSRC and payload type, and returns whether the stream
	// accepted it. The packet lives only for this call.
	bool receive(TestStream& stream, uint16_t seq, uint32_t ts = 0u)
	{
		OwnedPacket packet(Ssrc, PayloadType, seq, ts);

		return stream.ReceiveStreamPacket(packet.get());
	}
} // namespace

TEST(RtpStream, SequenceValidationWindows)
{
	struct Step
	{
		uint16_t seq;
		bool valid;
	};

	const struct
	{
		const char* name;
		std::vector<Step> steps;
		uint16_t maxSeq;
		uint32_t cycles;
		// Counted from the first accepted packet. In the first case, 3100 - 100 + 1 = 3001. After
		// a re-sync the count restarts at the re-sync packet, so 20001 and 20002 give 2, but the
		// wraps stay in cycles, giving 65536 + 1 = 65537.
		uint32_t expected;
		uint64_t discarded;
		// Expected calls of the reset hook, one per jump confirmed by the packet right after the
		// refused one.
		size_t resets;
	} cases[] = {
		{ "forward window: 2,999 ahead is a gap, 3,000 a jump",
			{ { 100, true }, { 101, true }, { 3100, true }, { 6100, false } },
			3100,
			0u,
			3001u,
			1u,
			0u },
		{ "one wrap",
			{ { 65534, true }, { 65535, true }, { 0, true }, { 1, true } },
			1,
			65536u,
			4u,
			0u,
			0u },
		{ "a first packet 0 is no wrap", { { 0, true }, { 1, true } }, 1, 0u, 2u, 0u, 0u },
		{ "misorder window: 1,499 behind is kept, 1,500 refused",
			{ { 5000, true }, { 3501, true }, { 3500, false } },
			5000,
			0u,
			1u,
			1u,
			0u },
		{ "duplicate", { { 10, true }, { 10, true } }, 10, 0u, 1u, 0u, 0u },
		{ "the packet after a jump re-syncs",
			{ { 1000, true }, { 20000, false }, { 20001, true }, { 20002, true } },
			20002,
			0u,
			2u,
			1u,
			1u },
		{ "only the packet right after the last refused one confirms a jump",
			{ { 1000, true }, { 20000, false }, { 40000, false }, { 20001, false }, { 20002, true } },
			20002,
			0u,
			1u,
			3u,
			1u },
		{ "a re-sync keeps the wraps",
			{ { 65535, true }, { 0, true }, { 30000, false }, { 30001, true } },
			30001,
			65536u,
			65537u,
			1u,
			1u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestClock clock;
		ScoreRecorder listener;
		// The stream starts with score 10, as the dumps and the first listener calls show.
		TestStream stream(&listener, videoParams(), 10u);

		// Nothing is expected before the first packet.
		EXPECT_EQ(stream.GetExpectedPackets(), 0u);

		for (const auto& step : c.steps)
		{
			EXPECT_EQ(receive(stream, step.seq), step.valid) << "seq " << step.seq;
		}

		EXPECT_EQ(stream.GetMaxSeq(), c.maxSeq);
		EXPECT_EQ(stream.GetCycles(), c.cycles);
		EXPECT_EQ(stream.GetExpectedPackets(), c.expected);
		EXPECT_EQ(stream.GetPacketsDiscarded(), c.discarded);
		EXPECT_EQ(stream.sequenceResets, c.resets);
	}
}

TEST(RtpStream, RefusalsAndResyncAreLogged)
{
	TestClock clock;
	StreamHelpers::StreamLog log;
	ScoreRecorder listener;
	TestStream stream(&listener, videoParams(), 10u);

	receive(stream, 1000);
	// At 7,000 ahead of 1000, this packet is past the 3,000 forward window: it is refused and
	// logged as both a bad sequence and an invalid packet. The next number, 8001, triggers the
	// re-sync, which logs no invalid packet.
	receive(stream, 8000);
	receive(stream, 8001);

	EXPECT_TRUE(log.Contains("bad sequence number, ignoring packet [ssrc:1111, seq:8000]"));
	EXPECT_TRUE(log.Contains("invalid packet [ssrc:1111, seq:8000]"));
	EXPECT_TRUE(log.Contains("too bad sequence number, re-syncing RTP [ssrc:1111, seq:8001]"));
	EXPECT_EQ(log.Count("invalid packet"), 1u);
}

TEST(RtpStream, NewestTimestamp)
{
	TestClock clock(5000u);
	StreamHelpers::StreamLog log;
	ScoreRecorder listener;
	TestStream stream(&listener, videoParams(), 10u);

	const struct
	{
		uint16_t seq;
		uint32_t ts;
		uint32_t maxPacketTs;
		uint64_t maxPacketMs;
	} steps[] = {
		{ 1, 0xFFFFFF00u, 0xFFFFFF00u, 5000u },
		// Newer across the 32-bit wrap.
		{ 2, 0x00000100u, 0x00000100u, 5010u },
		// Reordered and older: ignored.
		{ 1, 0xFFFFFF00u, 0x00000100u, 5010u },
		// In order but older: the sender rebased its clock.
		{ 3, 0x00000080u, 0x00000080u, 5030u },
		// Same timestamp (a later packet of one frame): unchanged.
		{ 4, 0x00000080u, 0x00000080u, 5030u },
	};

	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.seq);

		EXPECT_TRUE(receive(stream, step.seq, step.ts));
		EXPECT_EQ(stream.GetMaxPacketTs(), step.maxPacketTs);
		EXPECT_EQ(stream.GetMaxPacketMs(), step.maxPacketMs);

		// Advancing after each packet makes step i arrive at 5000 + 10·i, so the fourth step (seq
		// 3) records 5030.
		clock.AdvanceMs(10u);
	}

	// The log prints timestamps in decimal: 0x100 is 256 and 0x80 is 128.
	EXPECT_TRUE(log.Contains("timestamp moved backwards, updating [ssrc:1111, seq:3, old "
													 "maxPacketTs:256, new maxPacketTs:128]"));
}

TEST(RtpStream, IntervalScore)
{
	const struct
	{
		uint32_t total;
		uint32_t lost;
		uint32_t repaired;
		uint32_t retransmitted;
		uint8_t score;
	} cases[] = {
		// Repairs lower the loss by (1 / 1.05)^4: 10 - 4.11 leaves 5, 0.95^4 x 10.
		{ 100u, 10u, 5u, 5u, 8u },
		{ 100u, 0u, 0u, 0u, 10u },
		{ 100u, 10u, 0u, 0u, 7u },
		{ 100u, 100u, 0u, 0u, 0u },
		// Every loss repaired, but half the retransmissions were useless.
		{ 100u, 10u, 10u, 20u, 8u },
		// Every loss repaired by as many retransmissions.
		{ 100u, 10u, 10u, 10u, 9u },
		{ 0u, 0u, 0u, 0u, 0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(
			::testing::Message() << c.total << " total, " << c.lost << " lost, " << c.repaired
													 << " repaired, " << c.retransmitted << " retransmitted");

		// ComputeIntervalScore is static, so the table needs no clock or stream. An interval with
		// no packets scores 0.
		EXPECT_EQ(
			RTC::RTP::RtpStream::ComputeIntervalScore(c.total, c.lost, c.repaired, c.retransmitted),
			c.score);
	}
}

TEST(RtpStreamDeathTest, RepairedAboveRetransmittedAborts)
{
	// Repaired must not exceed retransmitted. Here 6 repaired against 5 retransmitted aborts with
	// this message.
	EXPECT_DEATH(
		RTC::RTP::RtpStream::ComputeIntervalScore(100u, 10u, 6u, 5u),
		"repaired packets cannot be more than retransmitted ones");
}

TEST(RtpStream, WeightedScoreHistory)
{
	const struct
	{
		const char* name;
		std::vector<uint8_t> intervals;
		uint8_t score;
		// Because the stream starts at 10, leading tens change nothing and produce no call.
		std::vector<std::pair<uint8_t, uint8_t>> calls;
	} cases[] = {
		{ "10, 10, 0: 30 / 6", { 10, 10, 0 }, 5u, { { 5, 10 } } },
		// The oldest ten leaves: 10 x (1 + ... + 23) / 300 = 9.2.
		{ "24 tens, then 0",
			[]
			{
				std::vector<uint8_t> v(24u, 10u);
				v.push_back(0u);
				return v;
			}(),
			9u,
			{ { 9, 10 } } },
		{ "5, 0: 5 / 3", { 5, 0 }, 2u, { { 5, 10 }, { 2, 5 } } },
		// 3 / 6 rounds half away from zero.
		{ "1, 1, 0: 3 / 6", { 1, 1, 0 }, 1u, { { 1, 10 } } },
		{ "recovery", { 0, 10, 10 }, 8u, { { 0, 10 }, { 7, 0 }, { 8, 7 } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestClock clock;
		ScoreRecorder listener;
		TestStream stream(&listener, videoParams(), 10u);

		// Each interval joins the history weighted by its position, with the oldest as 1. The
		// score is the rounded weighted mean. In the recovery case that gives 0, then (0 + 10·2) /
		// 3 = 6.67 → 7, then (0 + 20 + 30) / 6 = 8.33 → 8. With 25 intervals, the history keeps
		// 24, with weights summing to 300.
		for (const uint8_t interval : c.intervals)
		{
			stream.UpdateScore(interval);
		}

		EXPECT_EQ(stream.GetScore(), c.score);
		EXPECT_EQ(listener.calls, c.calls);
		// The history is capped, and its newest entry is at the back.
		EXPECT_LE(stream.GetScores().size(), RTC::RTP::RtpStream::ScoreHistorySize);
		EXPECT_EQ(stream.GetScores().back(), c.intervals.back());
	}
}

TEST(RtpStream, ResetScore)
{
	TestClock clock;
	ScoreRecorder listener;
	TestStream stream(&listener, videoParams(), 10u);

	stream.UpdateScore(10u);
	stream.UpdateScore(10u);

	// Same score: the history goes, the listener hears nothing.
	stream.ResetScore(10u, true);
	EXPECT_TRUE(stream.GetScores().empty());
	EXPECT_TRUE(listener.calls.empty());

	// A real change with the second argument true reports (0, 10).
	stream.ResetScore(0u, true);
	EXPECT_EQ(listener.calls, (std::vector<std::pair<uint8_t, uint8_t>> { { 0, 10 } }));

	// Leaving 0 restarts the active time.
	clock.AdvanceMs(700u);
	EXPECT_EQ(stream.GetActiveMs(), 700u);
	// With false, the listener stays silent: the later size check finds only (0, 10) and (3, 7).
	stream.ResetScore(7u, false);
	EXPECT_EQ(stream.GetScore(), 7u);
	EXPECT_EQ(stream.GetActiveMs(), 0u);
	clock.AdvanceMs(300u);
	EXPECT_EQ(stream.GetActiveMs(), 300u);

	// A change to a non-zero score leaves the active time alone.
	stream.ResetScore(3u, true);
	EXPECT_EQ(stream.GetActiveMs(), 300u);
	EXPECT_EQ(listener.calls.back(), (std::pair<uint8_t, uint8_t> { 3, 7 }));
	EXPECT_EQ(listener.calls.size(), 2u);
}

TEST(RtpStream, DumpAndRtx)
{
	TestClock clock;
	ScoreRecorder listener;
	auto params = videoParams();

	// Only the low 32 bits reach the dump, so 0x100000002 reads back as 2.
	params.encodingIdx = 0x100000002u;
	params.rid = "hi";
	params.useNack = true;
	params.spatialLayers = 3u;

	TestStream stream(&listener, params, 10u);

	{
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(stream.FillBuffer(builder));

		const auto* dump = flatbuffers::GetRoot<FBS::RtpStream::Dump>(builder.GetBufferPointer());

		EXPECT_EQ(dump->params()->encodingIdx(), 2u);
		EXPECT_EQ(dump->params()->mimeType()->str(), "video/VP8");
		EXPECT_EQ(dump->params()->rid()->str(), "hi");
		EXPECT_FALSE(dump->params()->rtxSsrc().has_value());
		EXPECT_FALSE(dump->params()->rtxPayloadType().has_value());
		EXPECT_TRUE(dump->params()->useNack());
		EXPECT_EQ(dump->params()->spatialLayers(), 3u);
		EXPECT_EQ(dump->score(), 10u);
		// Without RTX, both the RTX fields in the params and the nested RTX dump are absent.
		EXPECT_EQ(dump->rtxStream(), nullptr);
	}

	stream.SetRtx(97u, 2222u);
	// A second call replaces the RTX stream.
	stream.SetRtx(98u, 3333u);

	ASSERT_TRUE(stream.HasRtx());
	EXPECT_EQ(stream.GetRtxSsrc(), 3333u);
	EXPECT_EQ(stream.GetRtxPayloadType(), 98u);

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(stream.FillBuffer(builder));

	const auto* dump = flatbuffers::GetRoot<FBS::RtpStream::Dump>(builder.GetBufferPointer());

	EXPECT_EQ(dump->params()->rtxSsrc(), 3333u);
	EXPECT_EQ(dump->params()->rtxPayloadType(), 98u);
	ASSERT_NE(dump->rtxStream(), nullptr);

	const auto* rtx = dump->rtxStream()->params();

	EXPECT_EQ(rtx->ssrc(), 3333u);
	EXPECT_EQ(rtx->payloadType(), 98u);
	EXPECT_EQ(rtx->mimeType()->str(), "video/rtx");
	EXPECT_EQ(rtx->clockRate(), 90000u);
	// The RTX stream takes the media stream's RID as its rrid.
	EXPECT_EQ(rtx->rrid()->str(), "hi");
	EXPECT_EQ(rtx->cname()->str(), "cname");
}

TEST(RtpStream, BaseStats)
{
	TestClock clock(42000u);
	ScoreRecorder listener;

	const struct
	{
		const char* name;
		const char* mimeType;
		const char* rid;
		uint32_t rtxSsrc;
		float rtt;
		FBS::RtpParameters::MediaKind kind;
	} cases[] = {
		{ "audio without RTX or RID", "audio/opus", "", 0u, -3.0f,
			FBS::RtpParameters::MediaKind::AUDIO },
		{ "video with RTX and RID", "video/VP8", "lo", 2222u, 12.5f,
			FBS::RtpParameters::MediaKind::VIDEO },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		auto params = videoParams();

		params.mimeType.SetMimeType(c.mimeType);
		params.rid = c.rid;

		TestStream stream(&listener, params, 10u);

		// An RTX SSRC of 0 in the table means no RTX stream is set.
		if (c.rtxSsrc != 0u)
		{
			stream.SetRtx(97u, c.rtxSsrc);
		}

		stream.SetFigures(c.rtt, 12.9f);
		receive(stream, 10);
		// At 19,990 ahead of 10, this packet is refused, so every case reports one discarded
		// packet and no RTX discards.
		receive(stream, 20000);

		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(stream.FillBufferStats(builder));

		const auto* stats = flatbuffers::GetRoot<FBS::RtpStream::Stats>(builder.GetBufferPointer());
		const auto* base = stats->data_as_BaseStats();

		ASSERT_NE(base, nullptr);
		EXPECT_EQ(base->timestamp(), 42000u);
		EXPECT_EQ(base->ssrc(), Ssrc);
		EXPECT_EQ(base->kind(), c.kind);
		EXPECT_EQ(base->mimeType()->str(), c.mimeType);
		EXPECT_EQ(base->jitter(), 12u);
		EXPECT_EQ(base->packetsDiscarded(), 1u);
		EXPECT_EQ(base->rid() == nullptr, std::string(c.rid).empty());
		EXPECT_EQ(base->rtxSsrc().has_value(), c.rtxSsrc != 0u);
		EXPECT_EQ(base->rtxPacketsDiscarded(), 0u);
		// Only a positive RTT is reported. The audio case's -3 comes back as 0.
		EXPECT_FLOAT_EQ(base->roundTripTime(), c.rtt > 0.0f ? c.rtt : 0.0f);
		EXPECT_EQ(base->score(), 10u);
	}
}
