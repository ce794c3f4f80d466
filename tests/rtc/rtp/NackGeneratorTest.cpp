#include "rtc/rtp/NackGenerator.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/rtp/StreamHelpers.hpp"

namespace
{
	using StreamHelpers::OwnedPacket;
	using Seqs = std::vector<uint16_t>;

	class Recorder : public RTC::NackGenerator::Listener
	{
	public:
		void OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers) override
		{
			this->batches.push_back(seqNumbers);
		}
		void OnNackGeneratorKeyFrameRequired() override { ++this->keyFrameRequests; }

		std::vector<Seqs> batches;
		size_t keyFrameRequests { 0u };
	};

	struct Generator
	{
		explicit Generator(uint32_t sendNackDelayMs = 0u) : nack(&recorder, sendNackDelayMs) {}

		bool Receive(uint16_t seq, bool isRecovered = false, bool isKeyFrame = false)
		{
			this->packet->SetSequenceNumber(seq);
			this->packet->SetPayloadDescriptorHandler(
				isKeyFrame ? new StreamHelpers::FakeHandler(true) : nullptr);

			return this->nack.ReceivePacket(this->packet.get(), isRecovered);
		}

		void Fire(TestClock& clock) { clock.Fire(this->nack.GetTimer(), &this->nack); }

		Recorder recorder;
		RTC::NackGenerator nack;
		OwnedPacket packet { 1111u, 96u, 0u, 0u };
	};
} // namespace

// TimerHandle needs a loop; the fixture checks it closes cleanly.
class NackGenerator : public LoopTest
{
};

TEST_F(NackGenerator, GapsAskedOnArrival)
{
	TestClock clock;
	Generator g;

	EXPECT_FALSE(g.Receive(1));
	EXPECT_FALSE(g.Receive(2));
	EXPECT_FALSE(g.nack.IsTimerActive());

	EXPECT_FALSE(g.Receive(5));
	EXPECT_EQ(g.recorder.batches, (std::vector<Seqs> { { 3, 4 } }));
	EXPECT_TRUE(g.nack.IsTimerActive());

	// Filling a gap that was asked for; a duplicate of the newest is nothing.
	EXPECT_TRUE(g.Receive(3));
	EXPECT_FALSE(g.Receive(3));
	EXPECT_FALSE(g.Receive(5));
	EXPECT_EQ(g.nack.GetNackListLength(), 1u);

	// Already asked once on arrival: the next packet does not ask again.
	EXPECT_FALSE(g.Receive(6));
	EXPECT_EQ(g.recorder.batches.size(), 1u);

	// Gaps across the wrap, oldest first.
	Generator wrap;

	wrap.Receive(65534);
	wrap.Receive(1);
	EXPECT_EQ(wrap.recorder.batches, (std::vector<Seqs> { { 65535, 0 } }));

	// After Reset the next packet is the first again: no gap before it.
	g.nack.Reset();
	EXPECT_FALSE(g.Receive(500));
	EXPECT_EQ(g.nack.GetNackListLength(), 0u);
	EXPECT_EQ(g.recorder.batches.size(), 1u);
}

TEST_F(NackGenerator, DelayBeforeFirstNack)
{
	TestClock clock;
	Generator g(10u);

	g.Receive(1);
	g.Receive(3);
	EXPECT_TRUE(g.recorder.batches.empty());

	// A packet 9 ms after the gap: still too young.
	clock.AdvanceMs(9u);
	g.Receive(4);
	EXPECT_TRUE(g.recorder.batches.empty());

	// 10 ms after: asked on the next arrival.
	clock.AdvanceMs(1u);
	g.Receive(5);
	EXPECT_EQ(g.recorder.batches, (std::vector<Seqs> { { 2 } }));

	// A newer gap waits for the timer, which runs once 10 ms have passed.
	g.Receive(7);
	EXPECT_EQ(g.recorder.batches.size(), 1u);
	g.Fire(clock);
	EXPECT_EQ(g.recorder.batches.back(), (Seqs { 6 }));
}

TEST_F(NackGenerator, GapsOfDifferentAgesWithDelay)
{
	TestClock clock;
	Generator g(10u);

	const struct
	{
		uint64_t afterMs;
		uint16_t seq;
	} arrivals[] = {
		{ 0u, 1 },
		{ 0u, 3 },
		{ 6u, 5 },
		// 2 is 12 ms old, 4 only 6 ms.
		{ 6u, 6 },
		{ 2u, 7 },
		// 4 is now 10 ms old; 2 is not asked again on arrival.
		{ 2u, 8 },
		{ 5u, 10 },
		{ 10u, 11 },
	};

	for (const auto& arrival : arrivals)
	{
		clock.AdvanceMs(arrival.afterMs);
		g.Receive(arrival.seq);
	}

	EXPECT_EQ(g.recorder.batches, (std::vector<Seqs> { { 2 }, { 4 }, { 9 } }));
}

TEST_F(NackGenerator, RetriesPaceByRttThenGiveUp)
{
	const struct
	{
		uint32_t rtt;
		// The timer runs every 40 ms; a retry waits at least one RTT.
		uint64_t retryIntervalMs;
	} cases[] = {
		{ 0u, 120u }, // 0 means the default 100 ms
		{ 50u, 80u },
		{ 100u, 120u },
		{ 200u, 200u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.rtt);

		TestClock clock;
		StreamHelpers::StreamLog log;
		Generator g;
		std::vector<uint64_t> askedAtMs;

		g.nack.UpdateRtt(c.rtt);
		g.Receive(1);
		g.Receive(3);
		askedAtMs.push_back(clock.NowMs());

		while (g.nack.IsTimerActive())
		{
			const size_t before = g.recorder.batches.size();

			g.Fire(clock);

			if (g.recorder.batches.size() > before)
			{
				EXPECT_EQ(g.recorder.batches.back(), (Seqs { 2 }));
				askedAtMs.push_back(clock.NowMs());
			}
		}

		ASSERT_EQ(askedAtMs.size(), RTC::NackGenerator::MaxNackRetries);

		for (size_t i = 1; i < askedAtMs.size(); ++i)
		{
			EXPECT_EQ(askedAtMs[i] - askedAtMs[i - 1], c.retryIntervalMs) << "retry " << i;
		}

		EXPECT_EQ(g.nack.GetNackListLength(), 0u);
		EXPECT_TRUE(log.Contains(
			"sequence number removed from the NACK list due to max retries [filter:time, seq:2]"));
	}
}

TEST_F(NackGenerator, ListCapAndKeyFrames)
{
	const struct
	{
		const char* name;
		// Received packets in order, key frames flagged.
		std::vector<std::pair<uint16_t, bool>> packets;
		size_t listLength;
		size_t keyFrameRequests;
		uint16_t lastBatchFirst;
	} cases[] = {
		// 1,499 missing numbers do not fit in the list and no key frame bounds them.
		{ "1,500-packet jump", { { 1, false }, { 1501, false } }, 0u, 1u, 0u },
		{ "1,500-packet jump after a key frame", { { 1, true }, { 1501, false } }, 0u, 1u, 0u },
		// 147 entries before the key frame at 150 go; the 949 after it stay.
		{ "entries before a key frame make room",
			{ { 1, false }, { 100, false }, { 150, true }, { 1100, false } },
			949u,
			0u,
			151u },
		{ "exactly the cap", { { 1, false }, { 1002, false } }, 1000u, 0u, 2u },
		{ "one beyond the cap", { { 1, false }, { 1003, false } }, 0u, 1u, 0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestClock clock;
		StreamHelpers::StreamLog log;
		Generator g;

		for (const auto& [seq, isKeyFrame] : c.packets)
		{
			EXPECT_FALSE(g.Receive(seq, false, isKeyFrame));
		}

		EXPECT_EQ(g.nack.GetNackListLength(), c.listLength);
		EXPECT_EQ(g.recorder.keyFrameRequests, c.keyFrameRequests);
		EXPECT_EQ(
			log.Contains("NACK list full, clearing it and requesting a key frame"),
			c.keyFrameRequests > 0u);
		EXPECT_EQ(g.nack.IsTimerActive(), c.listLength > 0u);

		if (c.lastBatchFirst != 0u)
		{
			ASSERT_FALSE(g.recorder.batches.empty());
			EXPECT_EQ(g.recorder.batches.back().front(), c.lastBatchFirst);
			EXPECT_EQ(g.recorder.batches.back().size(), c.listLength);
		}
	}
}

TEST_F(NackGenerator, RecoveredPackets)
{
	TestClock clock;
	Generator g;

	g.Receive(1);

	// Newer than any seen: counts as recovered and records the gap before it.
	EXPECT_TRUE(g.Receive(5, true));
	EXPECT_EQ(g.recorder.batches, (std::vector<Seqs> { { 2, 3, 4 } }));
	EXPECT_EQ(g.nack.GetRecoveredCount(), 1u);

	// Older: recovered only when it was missing.
	EXPECT_TRUE(g.Receive(3, true));
	EXPECT_FALSE(g.Receive(3, true));
	EXPECT_FALSE(g.Receive(5, true));
	EXPECT_EQ(g.nack.GetNackListLength(), 2u);
}

TEST_F(NackGenerator, OldRecoveredNumbersDoNotHideGapsAfterAWrap)
{
	TestClock clock;
	Generator g;

	g.Receive(9);
	EXPECT_TRUE(g.Receive(10, true));

	// A full turn of the sequence space later, 10 goes missing.
	for (uint32_t seq = 11; seq < 65536u + 10u; ++seq)
	{
		g.Receive(static_cast<uint16_t>(seq));
	}

	g.Receive(11);

	EXPECT_EQ(g.recorder.batches, (std::vector<Seqs> { { 10 } }));
}
