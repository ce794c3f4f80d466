#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;
using Feedback = RTC::RTCP::FeedbackRtpTransportPacket;
using Outcome = RTC::RTCP::FeedbackRtpTransportPacket::AddPacketOutcome;

namespace
{
	constexpr uint8_t Rtpfb { 205u };
	constexpr size_t MaxRtcpPacketLen { 1292u };

	struct Arrival
	{
		uint16_t sequenceNumber;
		uint64_t timestamp;
	};

	// `count` arrivals of consecutive sequence numbers, `step` ms apart.
	std::vector<Arrival> consecutive(uint16_t first, uint64_t timestamp, size_t count, uint64_t step)
	{
		std::vector<Arrival> arrivals;

		for (size_t i = 0u; i < count; ++i)
		{
			arrivals.push_back({ static_cast<uint16_t>(first + i), timestamp + step * i });
		}

		return arrivals;
	}

	std::vector<Arrival> join(const std::vector<std::vector<Arrival>>& parts)
	{
		std::vector<Arrival> arrivals;

		for (const auto& part : parts)
		{
			arrivals.insert(arrivals.end(), part.begin(), part.end());
		}

		return arrivals;
	}

	// A feedback with its base at the first arrival, holding all of them.
	std::unique_ptr<Feedback>
	build(const std::vector<Arrival>& arrivals, size_t maxLen = MaxRtcpPacketLen)
	{
		auto feedback = std::make_unique<Feedback>(0u, 0x0000ABCDu);

		feedback->SetBase(arrivals.front().sequenceNumber, arrivals.front().timestamp);

		for (const auto& arrival : arrivals)
		{
			EXPECT_EQ(
				feedback->AddPacket(arrival.sequenceNumber, arrival.timestamp, maxLen), Outcome::ADDED)
				<< "sequence number " << arrival.sequenceNumber;
		}

		return feedback;
	}

	// Feeds the arrivals to feedbacks as the receive side does: a feedback that
	// refuses a packet for its size is sent and a new one starts at that packet,
	// one that cannot reach it is dropped. Returns every feedback sent (the last
	// one too), serialized; each must parse back.
	std::vector<Bytes> feedbacksOf(const std::vector<Arrival>& arrivals)
	{
		std::vector<Bytes> sent;
		std::unique_ptr<Feedback> feedback;

		for (const auto& arrival : arrivals)
		{
			if (!feedback)
			{
				feedback = std::make_unique<Feedback>(0u, 0u);
				feedback->SetBase(arrival.sequenceNumber, arrival.timestamp);
			}

			const auto outcome =
				feedback->AddPacket(arrival.sequenceNumber, arrival.timestamp, MaxRtcpPacketLen);

			if (outcome == Outcome::ADDED && !feedback->IsFull())
			{
				continue;
			}

			if (outcome != Outcome::OUT_OF_RANGE)
			{
				sent.push_back(RtcpTest::Serialize(*feedback));
			}

			feedback.reset();

			if (outcome != Outcome::ADDED)
			{
				feedback = std::make_unique<Feedback>(0u, 0u);
				feedback->SetBase(arrival.sequenceNumber, arrival.timestamp);
				EXPECT_EQ(
					feedback->AddPacket(arrival.sequenceNumber, arrival.timestamp, MaxRtcpPacketLen),
					Outcome::ADDED);
			}
		}

		if (feedback)
		{
			sent.push_back(RtcpTest::Serialize(*feedback));
		}

		for (const auto& bytes : sent)
		{
			EXPECT_NE(std::unique_ptr<Feedback>(Feedback::Parse(bytes.data(), bytes.size())), nullptr);
		}

		return sent;
	}

	std::unique_ptr<Feedback> parse(const Bytes& bytes)
	{
		return std::unique_ptr<Feedback>(Feedback::Parse(bytes.data(), bytes.size()));
	}

	// A feedback packet: base sequence number, status count, reference time,
	// feedback packet count 9, then chunks, deltas and padding.
	Bytes packet(uint16_t base, uint16_t count, uint32_t referenceTime, const Bytes& rest)
	{
		Bytes fci(8u);

		Utils::BigEndian::Write16(fci.data(), 0u, base);
		Utils::BigEndian::Write16(fci.data(), 2u, count);
		Utils::BigEndian::Write24(fci.data(), 4u, referenceTime);
		fci[7] = 9u;
		fci.insert(fci.end(), rest.begin(), rest.end());

		return RtcpTest::Feedback(Rtpfb, 15u, fci);
	}

	std::vector<bool> receivedFlags(const std::vector<Feedback::PacketResult>& results)
	{
		std::vector<bool> flags;

		for (const auto& result : results)
		{
			flags.push_back(result.received);
		}

		return flags;
	}

	std::vector<int64_t> receivedTimes(const std::vector<Feedback::PacketResult>& results)
	{
		std::vector<int64_t> times;

		for (const auto& result : results)
		{
			if (result.received)
			{
				times.push_back(result.receivedAtMs);
			}
		}

		return times;
	}
} // namespace

TEST(RtcpTransportFeedback, BaseGivesReferenceTimeAndFirstDelta)
{
	Feedback feedback(0u, 0u);

	feedback.SetBase(100u, 1000u);

	EXPECT_TRUE(feedback.IsBaseSet());
	EXPECT_EQ(feedback.GetReferenceTime(), 15);
	EXPECT_EQ(feedback.GetLatestTimestamp(), 960u);
	EXPECT_EQ(feedback.GetLatestSequenceNumber(), 99u);
	EXPECT_EQ(feedback.AddPacket(100u, 1000u, MaxRtcpPacketLen), Outcome::ADDED);

	feedback.Finish();

	const auto results = feedback.GetPacketResults();

	ASSERT_EQ(results.size(), 1u);
	EXPECT_EQ(results[0].sequenceNumber, 100u);
	EXPECT_EQ(results[0].delta, 160);
	EXPECT_EQ(results[0].receivedAtMs, 1000);

	// The reference time keeps the 24 bits of the 64 ms count that the wire has.
	Feedback high(0u, 0u);

	high.SetBase(0u, (uint64_t { 1u } << 29) + 64u * 5u + 63u);
	EXPECT_EQ(high.GetReferenceTime(), (1 << 23) + 5);

	Feedback wrapped(0u, 0u);

	wrapped.SetBase(0u, (uint64_t { 1u } << 30) + 64u * 5u + 63u);
	EXPECT_EQ(wrapped.GetReferenceTime(), 5);
}

TEST(RtcpTransportFeedback, ThreePacketsMake28Bytes)
{
	const auto feedback = build({ { 100u, 1000u }, { 101u, 1010u }, { 102u, 1020u } });

	feedback->SetFeedbackPacketCount(3u);

	// Before Finish: the pending run is counted as the chunk it becomes.
	EXPECT_EQ(feedback->GetSize(), 28u);

	const Bytes bytes = RtcpTest::Serialize(*feedback);

	EXPECT_EQ(
		bytes,
		(Bytes { 0x8F, 0xCD, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD, 0x00, 0x64,
						 // Status count 3, reference time 15, feedback packet count 3.
						 0x00, 0x03, 0x00, 0x00, 0x0F, 0x03,
						 // One run-length chunk of 3 small deltas, the deltas, padding.
						 0x20, 0x03, 0xA0, 0x28, 0x28, 0x00, 0x00, 0x00 }));
	EXPECT_EQ(feedback->GetPacketStatusCount(), 3u);
}

TEST(RtcpTransportFeedback, ChunksChosenByTheBuilder)
{
	// Timestamps 1 ms apart give small deltas (4 units), 100 ms apart large ones.
	const struct
	{
		const char* name;
		std::vector<Arrival> arrivals;
		Bytes chunks;
	} cases[] = {
		{ "a gap of 10 after a small delta",
			{ { 100u, 1000u }, { 111u, 1010u } },
			// Two-bit vector (SD and 6 NR), run of 4 NR, then the pending SD.
			{ 0xD0, 0x00, 0x00, 0x04, 0x20, 0x01 } },
		{ "8 small deltas, then 7 large ones",
			join({ consecutive(1u, 0u, 8u, 1u), consecutive(9u, 107u, 7u, 100u) }),
			// The run of 8 ends; the next 7 statuses go into a two-bit vector although
			// they are equal.
			{ 0x20, 0x08, 0xEA, 0xAA } },
		{ "8 small deltas, then a large one",
			join({ consecutive(1u, 0u, 8u, 1u), { { 9u, 107u } } }),
			// Likewise when the flush comes first.
			{ 0x20, 0x08, 0xE0, 0x00 } },
		{ "alternating deltas",
			{ { 1u, 0u },
				{ 2u, 100u },
				{ 3u, 101u },
				{ 4u, 201u },
				{ 5u, 202u },
				{ 6u, 302u },
				{ 7u, 303u } },
			// SD LD SD LD SD LD SD.
			{ 0xD9, 0x99 } },
		{ "a gap after a run of 7",
			join({ consecutive(1u, 0u, 7u, 1u), { { 10u, 7u } } }),
			// The run ends, 2 NR are pending with the SD after them.
			{ 0x20, 0x07, 0xC1, 0x00 } },
		{ "the largest gap", { { 0u, 0u }, { 8192u, 1u } }, { 0xD0, 0x00, 0x1F, 0xF9, 0x20, 0x01 } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto feedback = build(c.arrivals);
		const Bytes bytes = RtcpTest::Serialize(*feedback);

		EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 20 + c.chunks.size()), c.chunks);
	}
}

// What was added comes back from the serialized bytes: every arrival at its
// time, every number in between as not received.
TEST(RtcpTransportFeedback, ParseOfSerializeGivesTheAddedPackets)
{
	const struct
	{
		const char* name;
		std::vector<Arrival> arrivals;
	} cases[] = {
		{ "three in a row", { { 100u, 1000u }, { 101u, 1010u }, { 102u, 1020u } } },
		{ "a gap of 10", { { 100u, 1000u }, { 111u, 1010u } } },
		{ "arrivals out of order in time",
			{ { 7u, 5000u }, { 8u, 4990u }, { 9u, 5200u }, { 12u, 5100u }, { 13u, 5100u } } },
		{ "across the sequence number wrap",
			{ { 65533u, 100u }, { 65534u, 101u }, { 1u, 130u }, { 2u, 131u }, { 20u, 400u } } },
		{ "the largest gap and delta", { { 0u, 64000u }, { 8192u, 72191u }, { 8193u, 64000u } } },
		{ "a long run", consecutive(5000u, 30000u, 1000u, 1u) },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto built = build(c.arrivals);
		const Bytes bytes = RtcpTest::Serialize(*built);
		const auto parsed = parse(bytes);

		ASSERT_NE(parsed, nullptr);

		const auto results = parsed->GetPacketResults();
		std::vector<bool> expectedFlags;
		std::vector<int64_t> expectedTimes;
		auto sequenceNumber = c.arrivals.front().sequenceNumber;

		for (const auto& arrival : c.arrivals)
		{
			while (sequenceNumber != arrival.sequenceNumber)
			{
				expectedFlags.push_back(false);
				++sequenceNumber;
			}

			expectedFlags.push_back(true);
			expectedTimes.push_back(static_cast<int64_t>(arrival.timestamp));
			++sequenceNumber;
		}

		ASSERT_EQ(results.size(), expectedFlags.size());
		EXPECT_EQ(results.front().sequenceNumber, c.arrivals.front().sequenceNumber);
		EXPECT_EQ(results.back().sequenceNumber, c.arrivals.back().sequenceNumber);
		EXPECT_EQ(receivedFlags(results), expectedFlags);
		EXPECT_EQ(receivedTimes(results), expectedTimes);
		EXPECT_EQ(parsed->GetPacketStatusCount(), expectedFlags.size());
		EXPECT_EQ(parsed->GetBaseSequenceNumber(), c.arrivals.front().sequenceNumber);
		EXPECT_EQ(parsed->GetReferenceTime(), built->GetReferenceTime());
		// The built packet reads the same.
		EXPECT_EQ(receivedTimes(built->GetPacketResults()), expectedTimes);
		EXPECT_EQ(RtcpTest::DumpLines(*parsed), RtcpTest::DumpLines(*built));
		EXPECT_EQ(RtcpTest::Serialize(*parsed), bytes);
	}
}

// The receive-side controller writes its zero SSRCs as plain literals.
TEST(RtcpTransportFeedback, BuiltWithLiteralZeroSsrcs)
{
	Feedback feedback(0, 0);

	EXPECT_EQ(feedback.GetSenderSsrc(), 0u);
	EXPECT_EQ(feedback.GetMediaSsrc(), 0u);
}

TEST(RtcpTransportFeedback, AddPacketOutcomes)
{
	// Sequence number 100 arrived at 10,000 ms.
	const struct
	{
		const char* name;
		Arrival next;
		Outcome outcome;
		uint16_t latest;
	} cases[] = {
		{ "the next number", { 101u, 10001u }, Outcome::ADDED, 101u },
		{ "an older number is ignored", { 99u, 10001u }, Outcome::ADDED, 100u },
		{ "the same number is ignored", { 100u, 10001u }, Outcome::ADDED, 100u },
		{ "a gap of 8,191", { 8292u, 10001u }, Outcome::ADDED, 8292u },
		{ "a gap of 8,192", { 8293u, 10001u }, Outcome::OUT_OF_RANGE, 100u },
		{ "8,191 ms later", { 101u, 10000u + 8191u }, Outcome::ADDED, 101u },
		{ "8,192 ms later", { 101u, 10000u + 8192u }, Outcome::OUT_OF_RANGE, 100u },
		{ "8,191 ms earlier", { 101u, 10000u - 8191u }, Outcome::ADDED, 101u },
		{ "8,192 ms earlier", { 101u, 10000u - 8192u }, Outcome::OUT_OF_RANGE, 100u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto feedback = build({ { 100u, 10000u } });
		const size_t size = feedback->GetSize();

		ASSERT_EQ(
			feedback->AddPacket(c.next.sequenceNumber, c.next.timestamp, MaxRtcpPacketLen), c.outcome);
		EXPECT_EQ(feedback->GetLatestSequenceNumber(), c.latest);

		// Nothing changed.
		if (c.latest == 100u)
		{
			EXPECT_EQ(feedback->GetSize(), size);
			EXPECT_EQ(feedback->GetLatestTimestamp(), 10000u);
		}
	}
}

TEST(RtcpTransportFeedback, SizeLimitKeepsRoomForWhatThePacketAdds)
{
	// Deltas of 1 ms are small (1 byte), of 100 ms large (2 bytes). A packet
	// that joins the pending run adds its delta, and the run still needs its
	// chunk: a feedback fills up to the last byte of its maximum.
	const struct
	{
		const char* name;
		uint64_t step;
		size_t added;
	} cases[] = {
		{ "small deltas", 1u, 1270u },
		// The first delta is small; the first 7 statuses become a two-bit vector.
		{ "large deltas", 100u, 634u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Feedback feedback(0u, 0u);
		uint16_t sequenceNumber { 0u };
		uint64_t timestamp { 6400u };

		feedback.SetBase(sequenceNumber, timestamp);

		while (feedback.AddPacket(sequenceNumber, timestamp, MaxRtcpPacketLen) == Outcome::ADDED)
		{
			++sequenceNumber;
			timestamp += c.step;
		}

		EXPECT_EQ(sequenceNumber, c.added);
		EXPECT_EQ(feedback.GetSize(), MaxRtcpPacketLen);
		EXPECT_EQ(RtcpTest::Serialize(feedback).size(), MaxRtcpPacketLen);
	}
}

// One AddPacket and the flush after it can add up to 10 bytes (the run a gap
// ends, a vector and a run for the gap, the new status' chunk and a large
// delta): a feedback must refuse the packet rather than outgrow its maximum.
TEST(RtcpTransportFeedback, NeverExceedsTheMaximumLength)
{
	// A gap of 2 before every third packet, arrivals 64 ms apart (large
	// deltas), in each of the three phases.
	std::vector<std::vector<Arrival>> streams(3u);
	uint16_t sequenceNumber { 0u };

	for (size_t phase { 0u }; phase < 3u; ++phase)
	{
		for (uint64_t i { 0u }; i < 9000u; ++i)
		{
			sequenceNumber = static_cast<uint16_t>(sequenceNumber + (i % 3u == phase ? 3u : 1u));
			streams[phase].push_back({ sequenceNumber, 6400u + 64u * i });
		}
	}

	// Random gaps (mostly none, some long) and random arrival steps, some of
	// them backwards.
	std::mt19937 random(16u);
	uint64_t timestamp { 100000u };

	streams.emplace_back();

	for (size_t i { 0u }; i < 200000u; ++i)
	{
		const auto gapDraw = std::uniform_int_distribution<uint32_t>(0u, 99u)(random);
		const uint32_t gap =
			gapDraw < 70u ? 0u
										: (gapDraw < 97u ? gapDraw % 4u
																		 : std::uniform_int_distribution<uint32_t>(0u, 300u)(random));

		sequenceNumber = static_cast<uint16_t>(sequenceNumber + 1u + gap);
		timestamp = timestamp + std::uniform_int_distribution<uint64_t>(0u, 140u)(random) - 20u;
		streams.back().push_back({ sequenceNumber, timestamp });
	}

	for (size_t s { 0u }; s < streams.size(); ++s)
	{
		SCOPED_TRACE(s < 3u ? "pattern, phase " + std::to_string(s) : "random stream");

		const auto sent = feedbacksOf(streams[s]);
		size_t largest { 0u };

		ASSERT_GT(sent.size(), 10u);

		for (const auto& bytes : sent)
		{
			largest = std::max(largest, bytes.size());
		}

		// Full feedbacks come close to the maximum, and none passes it.
		EXPECT_LE(largest, MaxRtcpPacketLen);
		EXPECT_GE(largest, MaxRtcpPacketLen - 12u);
	}
}

TEST(RtcpTransportFeedback, StatusCountNeverPassesSixteenBits)
{
	// Each packet after a gap of 8,191 adds 8,192 statuses in a few bytes.
	Feedback feedback(0u, 0u);
	uint16_t sequenceNumber { 0u };
	size_t added { 0u };

	feedback.SetBase(1u, 0u);

	for (; added < 10u; ++added)
	{
		sequenceNumber = static_cast<uint16_t>(sequenceNumber + 8192u);

		if (feedback.AddPacket(sequenceNumber, added, MaxRtcpPacketLen) != Outcome::ADDED)
		{
			break;
		}
	}

	EXPECT_EQ(added, 7u);

	const Bytes bytes = RtcpTest::Serialize(feedback);
	const auto parsed = parse(bytes);

	ASSERT_NE(parsed, nullptr);
	EXPECT_EQ(parsed->GetPacketStatusCount(), 7u * 8192u);
	EXPECT_EQ(
		receivedTimes(parsed->GetPacketResults()), (std::vector<int64_t> { 0, 1, 2, 3, 4, 5, 6 }));
}

TEST(RtcpTransportFeedback, RunsLongerThanAChunkAreSplit)
{
	// Only a maximum length far above an MTU lets a run pass 8,191.
	const auto feedback = build(consecutive(0u, 64u, 8200u, 1u), 65536u);
	const Bytes bytes = RtcpTest::Serialize(*feedback);

	EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 24), (Bytes { 0x3F, 0xFF, 0x20, 0x09 }));

	const auto parsed = parse(bytes);

	ASSERT_NE(parsed, nullptr);
	EXPECT_EQ(parsed->GetPacketResults().size(), 8200u);
	EXPECT_EQ(parsed->GetPacketResults().back().receivedAtMs, 64 + 8199);
}

TEST(RtcpTransportFeedback, ParsedResultsAndFractionLost)
{
	const struct
	{
		const char* name;
		Bytes bytes;
		std::vector<bool> received;
		std::vector<int64_t> times;
		uint8_t fractionLost;
		// Symbols beyond the status count are written as 0; otherwise the bytes
		// come back as received.
		Bytes reserialized {};
	} cases[] = {
		{ "no statuses", packet(1u, 0u, 0u, {}), {}, {}, 0u },
		{ "all lost",
			packet(1u, 5u, 0u, { 0x00, 0x05, 0x00, 0x00 }),
			{ false, false, false, false, false },
			{},
			255u },
		// 4 ms after 64 ms, then 1 ms later.
		{ "a run of small deltas",
			packet(1u, 2u, 1u, { 0x20, 0x02, 16, 4 }),
			{ true, true },
			{ 68, 69 },
			0u },
		{ "one of four lost",
			packet(1u, 4u, 0u, { 0xD1, 0x40, 8, 8, 8, 0, 0, 0 }),
			{ true, false, true, true },
			{ 2, 4, 6 },
			64u },
		// A two-bit vector keeps only the symbols the status count announces.
		{ "a two-bit vector of 3",
			packet(10u, 3u, 1u, { 0xD5, 0x55, 1, 2, 3, 0, 0, 0 }),
			{ true, true, true },
			{ 64, 64, 65 },
			0u,
			packet(10u, 3u, 1u, { 0xD5, 0x00, 1, 2, 3, 0, 0, 0 }) },
		// Quarter ms add up before they become whole ms.
		{ "deltas below a ms",
			packet(1u, 4u, 0u, { 0x20, 0x04, 1, 1, 1, 1, 0, 0 }),
			{ true, true, true, true },
			{ 0, 0, 0, 1 },
			0u },
		{ "a large delta of -1", packet(1u, 1u, 0u, { 0x40, 0x01, 0xFF, 0xFF }), { true }, { -1 }, 0u },
		{ "a one-bit vector",
			packet(1u, 14u, 0u, { 0xA0, 0x01, 40, 40 }),
			{ true, false, false, false, false, false, false, false, false, false, false, false, false,
				true },
			{ 10, 20 },
			219u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RtcpTest::RtcpLog log;
		const auto parsed = parse(c.bytes);

		ASSERT_NE(parsed, nullptr);

		const auto results = parsed->GetPacketResults();

		EXPECT_EQ(receivedFlags(results), c.received);
		EXPECT_EQ(receivedTimes(results), c.times);
		EXPECT_EQ(parsed->GetPacketFractionLost(), c.fractionLost);
		EXPECT_EQ(parsed->GetFeedbackPacketCount(), 9u);
		EXPECT_TRUE(log.Lines('W').empty());
		// Each delta in the width of its status.
		EXPECT_EQ(RtcpTest::Serialize(*parsed), c.reserialized.empty() ? c.bytes : c.reserialized);
	}
}

TEST(RtcpTransportFeedback, DumpShowsTheFeedbackFieldsWithoutSsrcs)
{
	// Small, not received, small and large (-1 ms) in a two-bit vector; 2 bytes
	// of padding.
	const Bytes bytes = packet(100u, 4u, 15u, { 0xD1, 0x80, 4, 8, 0xFF, 0xFC, 0, 0 });
	const auto parsed = parse(bytes);

	ASSERT_NE(parsed, nullptr);
	EXPECT_EQ(
		RtcpTest::DumpLines(*parsed), (std::vector<std::string> {
																		"X<FeedbackRtpTransportPacket>",
																		"X  base sequence: 100",
																		"X  packet status count: 4",
																		"X  reference time: 15",
																		"X  feedback packet count: 9",
																		"X  size: 28",
																		"X  <TwoBitVectorChunk>",
																		"X    |SD|NR|SD|LD|",
																		"X  </TwoBitVectorChunk>",
																		"X  <Deltas>",
																		"X    1 ms",
																		"X    2 ms",
																		"X    -1 ms",
																		"X  </Deltas>",
																		"X  <PacketResults>",
																		"X    seq:100, received:yes, receivedAtMs:961",
																		"X    seq:101, received:no",
																		"X    seq:102, received:yes, receivedAtMs:963",
																		"X    seq:103, received:yes, receivedAtMs:962",
																		"X  </PacketResults>",
																		"X</FeedbackRtpTransportPacket>",
																	}));
}

TEST(RtcpTransportFeedback, ParseRejectsWhatDoesNotAddUp)
{
	const std::string prefix { "WRTC::RTCP::FeedbackRtpTransport::" };
	// The checks of the received bytes, made while the packet is built over them.
	const std::string checks { prefix + "FeedbackRtpTransportPacket() | " };
	const Bytes valid = packet(1u, 1u, 0u, { 0x20, 0x01, 5, 0 });
	Bytes lengthBelowFixedHeader = packet(1u, 1u, 0u, { 0x20, 0x01, 5, 0 });

	// Length field 2 (12 bytes) in a buffer of 24.
	lengthBelowFixedHeader[3] = 2u;

	const struct
	{
		const char* name;
		Bytes bytes;
		size_t len;
		std::vector<std::string> warnings;
	} cases[] = {
		{ "19 bytes",
			valid,
			19u,
			{ prefix + "Parse() | not enough space for Feedback packet, discarded" } },
		{ "fewer bytes than the length field",
			valid,
			20u,
			// Before the packet is built over the bytes.
			{ prefix +
				"Parse() | packet announced length exceeds the available buffer length, discarded" } },
		{ "a length field below the fixed fields",
			lengthBelowFixedHeader,
			24u,
			{ checks + "not enough space for Feedback packet, discarded" } },
		// Two zero bytes of padding read as a run of 0.
		{ "status count 5, a run of 4",
			packet(1u, 5u, 0u, { 0x00, 0x04, 0x00, 0x00 }),
			24u,
			{ checks + "provided packet status count does not match with content" } },
		{ "status count beyond the chunks",
			packet(1u, 30u, 0u, { 0x20, 0x01, 5, 0 }),
			24u,
			{ checks + "provided packet status count does not match with content" } },
		{ "a run of the reserved status",
			packet(1u, 1u, 0u, { 0x60, 0x01, 0, 0 }),
			24u,
			{ checks + "invalid chunk" } },
		{ "a run of small deltas cut short",
			packet(1u, 4u, 0u, { 0x20, 0x04, 5, 5 }),
			24u,
			{ prefix + "AddDeltas() | not enough space for small deltas",
				checks + "not enough space for deltas" } },
		{ "a large delta cut short",
			packet(1u, 2u, 0u, { 0xD8, 0x00, 5, 5 }),
			24u,
			{ prefix + "AddDeltas() | not enough space for large delta",
				checks + "not enough space for deltas" } },
		{ "no bytes left for the deltas",
			packet(1u, 4u, 0u, { 0x20, 0x02, 0x00, 0x02 }),
			24u,
			{ checks + "received deltas does not match received status count" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RtcpTest::RtcpLog log;

		EXPECT_EQ(
			parse(Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<ptrdiff_t>(c.len))), nullptr);
		EXPECT_EQ(log.Lines('W'), c.warnings);
	}
}

TEST(RtcpTransportFeedbackDeathTest, BuilderMisuseAborts)
{
	EXPECT_DEATH(
		{
			Feedback feedback(0u, 0u);

			feedback.SetBase(1u, 0u);
			feedback.SetBase(1u, 0u);
		},
		"FeedbackRtpTransport::SetBase\\(\\) \\| failed assertion `!this->baseSet`: base already set");

	EXPECT_DEATH(
		{
			Feedback feedback(0u, 0u);

			feedback.AddPacket(1u, 0u, MaxRtcpPacketLen);
		},
		"FeedbackRtpTransport::AddPacket\\(\\) \\| failed assertion `this->baseSet`: base not set");

	// A vector chunk holds at most 14 one-bit or 7 two-bit symbols.
	EXPECT_DEATH(
		{
			const Feedback::TwoBitVectorChunk chunk(Feedback::VectorChunk::Statuses(8u));
			uint8_t buffer[2];

			chunk.Serialize(buffer);
		},
		"failed assertion `this->statuses.size\\(\\) <= 7`: packet info size must be 7 or less");

	EXPECT_DEATH(
		{
			const Feedback::OneBitVectorChunk chunk(Feedback::VectorChunk::Statuses(15u));
			uint8_t buffer[2];

			chunk.Serialize(buffer);
		},
		"failed assertion `this->statuses.size\\(\\) <= 14`: packet info size must be 14 or less");
}
