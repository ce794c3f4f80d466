/*
 * Drives the RTP retransmission buffer through tables of inserts and checks which slot holds which
 * sequence number. The buffer keeps one slot per sequence number from its oldest to its newest,
 * with blanks for gaps. An insert is refused, or empties the buffer, when its sequence number and
 * timestamp disagree with its neighbours, fall too far behind or jump too far ahead. Items older
 * than the delay, measured in clock-rate units back from the new packet's timestamp, are dropped
 * before the packet goes in. Scenarios run under a log capture, so each step's warning, or its
 * silence, is checked as well.
 */
#include "rtc/rtp/RetransmissionBuffer.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"

using namespace PacketHelpers;
using RTC::RTP::Packet;
using RTC::RTP::RetransmissionBuffer;
using RTC::RTP::SharedPacket;

namespace
{
	// Slot limit for every buffer here, so 2,500 consecutive sequence numbers fill it.
	constexpr uint16_t MaxItems { 2500u };
	constexpr uint32_t VideoDelayMs { 2000u };
	constexpr uint32_t VideoClockRate { 90000u };
	// Marks a blank slot in expected slot lists; it cannot match a sequence number, which is never
	// negative as an int.
	constexpr int Blank { -1 };

	// One packet object whose header is rewritten for each insert: the buffer
	// reads what it needs during the call.
	class Inserter
	{
	public:
		Inserter() : packet(Parse(this->storage, Concat({ Header(), Bytes(20, 0x11) }))) {}

		bool operator()(RetransmissionBuffer& buffer, uint16_t seq, uint32_t timestamp)
		{
			this->packet->SetSequenceNumber(seq);
			this->packet->SetTimestamp(timestamp);

			// An empty shared packet is passed; these tests look only at what the buffer records
			// from the header.
			return buffer.Insert(this->packet.get(), SharedPacket());
		}

		Packet* Get() const { return this->packet.get(); }

	private:
		Storage storage;
		std::unique_ptr<Packet> packet;
	};

	// Sequence number of each slot from the first, Blank for blank slots.
	std::vector<int> slotsOf(const RetransmissionBuffer& buffer)
	{
		std::vector<int> slots;

		// An empty buffer has no oldest item and yields an empty list.
		if (!buffer.GetOldest())
		{
			return slots;
		}

		const uint16_t first = buffer.GetOldest()->sequenceNumber;

		for (size_t i = 0; i < buffer.GetSize(); ++i)
		{
			// The cast keeps the walk right across the wrap: starting from 65534, the third slot
			// is sequence number 0.
			const auto seq = static_cast<uint16_t>(first + i);
			const auto* item = buffer.Get(seq);

			// Blanks count as slots, so GetSize covers the span from oldest to newest rather than
			// the number of stored packets.
			slots.push_back(item ? int { item->sequenceNumber } : Blank);
		}

		return slots;
	}

	struct Step
	{
		uint16_t seq;
		uint32_t timestamp;
		bool stored;
		// Expected warning, or null when the step must log nothing.
		const char* warning { nullptr };
	};

	struct Scenario
	{
		const char* name;
		std::vector<Step> steps;
		std::vector<int> slots;
		// Scenarios default to video: 2000 ms of delay at 90 kHz.
		uint32_t delayMs { VideoDelayMs };
		uint32_t clockRate { VideoClockRate };
	};

	void runScenario(const Scenario& scenario)
	{
		SCOPED_TRACE(scenario.name);

		// Collects every line logged while the scenario runs.
		LogCapture log;
		RetransmissionBuffer buffer(MaxItems, scenario.delayMs, scenario.clockRate);
		Inserter insert;

		for (const auto& step : scenario.steps)
		{
			SCOPED_TRACE(::testing::Message() << "seq " << step.seq << " timestamp " << step.timestamp);

			// Cleared before each insert so that the check below sees only this step's lines.
			log.sink.lines.clear();
			EXPECT_EQ(insert(buffer, step.seq, step.timestamp), step.stored);

			if (step.warning)
			{
				// On failure the captured lines are printed to show what was logged instead.
				EXPECT_TRUE(log.Contains(step.warning)) << ::testing::PrintToString(log.sink.lines);
			}
			else
			{
				EXPECT_TRUE(log.sink.lines.empty()) << ::testing::PrintToString(log.sink.lines);
			}
		}

		// Slots are compared once, after all steps have run.
		EXPECT_EQ(slotsOf(buffer), scenario.slots);
	}
} // namespace

TEST(RtpRetransmissionBuffer, Placement)
{
	const Scenario scenarios[] = {
		{ "gaps leave blanks, a late packet fills its blank",
			{ { 10, 1000, true }, { 11, 1000, true }, { 14, 4000, true }, { 12, 2000, true } },
			{ 10, 11, 12, Blank, 14 } },
		{ "the same sequence number twice",
			{ { 10, 1000, true }, { 12, 2000, true }, { 12, 2000, false }, { 10, 1000, false } },
			{ 10, Blank, 12 } },
		{ "a packet before the oldest goes in front with blanks",
			{ { 1000, 900000, true }, { 900, 900000 - 180089, true } },
			[]
			{
				// The oldest moves from 1000 back to 900, so the span holds 101 slots with blanks
				// between them. The timestamp gap of 180,089 units is still 2000 ms at 90 kHz,
				// which is inside the delay.
				std::vector<int> slots(101, Blank);
				slots.front() = 900;
				slots.back() = 1000;
				return slots;
			}() },
		{ "a packet before the oldest and older than 2000 ms is refused silently",
			{ { 1000, 900000, true }, { 900, 900000 - 180090, false } },
			{ 1000 } },
		{ "sequence numbers across the wrap",
			{ { 65534, 100, true }, { 65535, 200, true }, { 1, 400, true }, { 0, 300, true } },
			{ 65534, 65535, 0, 1 } },
		{ "timestamps across the wrap, appended and before the oldest",
			{ { 20, 0x00000100, true }, { 21, 0x00000200, true }, { 19, 0xFFFFFF00, true } },
			{ 19, 20, 21 } },
		// A late packet beside the timestamp wrap: the neighbours are ordered
		// serially, on either side of the wrap.
		{ "a late packet just before the timestamp wrap",
			{ { 10, 0xFFFFFFF0, true }, { 12, 0x00000010, true }, { 11, 0xFFFFFFF8, true } },
			{ 10, 11, 12 } },
		{ "a late packet just after the timestamp wrap",
			{ { 10, 0xFFFFFFF0, true }, { 12, 0x00000010, true }, { 11, 0x00000008, true } },
			{ 10, 11, 12 } },
		{ "a late packet older than its older neighbour",
			{ { 10, 0xFFFFFFF0, true },
				{ 12, 0x00000010, true },
				{ 11, 0xFFFFFFE0, false,
					"packet timestamp is lower than timestamp of immediate older packet in the buffer, "
					"discarding it [ssrc:168496141, seq:11, timestamp:4294967264]" } },
			{ 10, Blank, 12 } },
		{ "a late packet newer than its newer neighbour",
			{ { 10, 0xFFFFFFF0, true },
				{ 13, 0x00000010, true },
				{ 14, 0x00000040, true },
				{ 11, 0x00000020, false,
					"packet timestamp is higher than timestamp of immediate newer packet in the buffer, "
					"discarding it [ssrc:168496141, seq:11, timestamp:32]" } },
			{ 10, Blank, Blank, 13, 14 } },
		{ "a newer sequence number with an older timestamp",
			{ { 10, 5000, true },
				{ 11, 4000, false,
					"packet has higher seq but lower timestamp than newest packet in the buffer, discarding "
					"it [ssrc:168496141, seq:11, timestamp:4000]" } },
			{ 10 } },
		{ "an older sequence number with a newer timestamp starts over",
			{ { 10, 5000, true },
				{ 11, 6000, true },
				{ 5, 7000, true,
					"packet has lower seq but higher timestamp than newest packet in the buffer, emptying "
					"the buffer [ssrc:168496141, seq:5, timestamp:7000]" } },
			{ 5 } },
		{ "before the oldest with a newer timestamp than the oldest",
			{ { 10, 5000, true },
				{ 12, 9000, true },
				{ 8, 6000, false,
					"packet has lower seq but higher timestamp than oldest packet in the buffer, discarding "
					"it [ssrc:168496141, seq:8, timestamp:6000]" } },
			{ 10, Blank, 12 } },
		{ "so far before the oldest that the slots would overflow",
			{ { 3000, 5000, true },
				{ 500, 4000, false,
					"discarding received old packet to not exceed max buffer size [ssrc:168496141, seq:500, "
					"timestamp:4000]" } },
			{ 3000 } },
		{ "a packet 5000 ahead empties the buffer",
			{ { 10, 5000, true },
				{ 11, 5000, true },
				{ 5011, 6000, true,
					"packet has too high seq and forces buffer emptying [ssrc:168496141, seq:5011, "
					"timestamp:6000]" } },
			{ 5011 } },
	};

	for (const auto& scenario : scenarios)
	{
		runScenario(scenario);
	}
}

TEST(RtpRetransmissionBuffer, AgeLimit)
{
	const Scenario scenarios[] = {
		// At 90 kHz 2000 ms are 180,000 units: 180,089 units are still 2000 ms,
		// 180,090 are 2001 ms.
		{ "items older than 2000 ms behind a new packet are removed first",
			{ { 1, 0, true }, { 2, 90, true }, { 3, 1000, true }, { 4, 180090, true } },
			{ 2, 3, 4 } },
		{ "every item too old: the packet is stored alone",
			{ { 1, 0, true },
				{ 2, 90, true },
				{ 3, 900000, true,
					"buffer empty after clearing too old packets [seq:3, timestamp:900000]" } },
			{ 3 } },
		{ "the age cut across the timestamp wrap",
			{ { 1, 0xFFFF0000, true }, { 2, 0xFFFFFF00, true }, { 3, 119744, true } },
			// 119,744 − 0xFFFF0000 = 185,280 units (2058 ms); 119,744 − 0xFFFFFF00 =
			// 120,000 units (1333 ms).
			{ 2, 3 } },
		{ "audio: 1000 ms at 48 kHz",
			{ { 1, 0, true }, { 2, 960, true }, { 3, 48960, true }, { 4, 49008, true } },
			{ 3, 4 },
			1000u,
			48000u },
		// Without a clock rate no age is known; nothing falls out by age.
		{ "no clock rate", { { 1, 0, true }, { 2, 0x7FFFFFFF, true } }, { 1, 2 }, 1000u, 0u },
	};

	for (const auto& scenario : scenarios)
	{
		runScenario(scenario);
	}
}

TEST(RtpRetransmissionBuffer, SlotLimit)
{
	// Each case fills the buffer to its slot limit and then appends one more sequence number.
	struct Case
	{
		const char* name;
		// Sequence numbers skipped while filling 2,500 slots from 0.
		std::vector<uint16_t> skipped;
		size_t sizeAfter;
		uint16_t oldestAfter;
	};

	const Case cases[] = {
		{ "full without blanks: the oldest goes", {}, 2500u, 1u },
		{ "blanks behind the oldest go with it", { 1, 2 }, 2498u, 3u },
		{ "blanks further on stay", { 2, 3 }, 2500u, 1u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RetransmissionBuffer buffer(MaxItems, VideoDelayMs, VideoClockRate);
		Inserter insert;

		// Skipped numbers leave blanks, so the span from 0 to 2499 still takes all 2,500 slots.
		for (uint16_t seq = 0; seq < MaxItems; ++seq)
		{
			if (std::find(c.skipped.begin(), c.skipped.end(), seq) == c.skipped.end())
			{
				ASSERT_TRUE(insert(buffer, seq, seq * 30u));
			}
		}

		ASSERT_EQ(buffer.GetSize(), MaxItems);

		// Sequence number 2500 needs one more slot, so the oldest item goes along with any blanks
		// directly behind it. With 1 and 2 skipped, removing 0 also removes both blanks, which
		// leaves 2,498 slots.
		EXPECT_TRUE(insert(buffer, MaxItems, MaxItems * 30u));
		EXPECT_EQ(buffer.GetSize(), c.sizeAfter);
		EXPECT_EQ(buffer.GetOldest()->sequenceNumber, c.oldestAfter);
		EXPECT_EQ(buffer.GetNewest()->sequenceNumber, MaxItems);
		// Sequence number 0 has left in every case.
		EXPECT_EQ(buffer.Get(0), nullptr);
	}

	// Ahead by more than the free slots but by less than the whole buffer:
	// as many of the oldest go as needed.
	RetransmissionBuffer buffer(MaxItems, VideoDelayMs, VideoClockRate);
	Inserter insert;

	for (uint16_t seq = 0; seq < 100; ++seq)
	{
		ASSERT_TRUE(insert(buffer, seq, seq * 30u));
	}

	// The span 0 to 2549 would need 2,550 slots, 50 over the limit, so sequence numbers 0 to 49 go
	// and 100 to 2548 stay blank.
	EXPECT_TRUE(insert(buffer, 2549, 10000));
	EXPECT_EQ(buffer.GetSize(), MaxItems);
	EXPECT_EQ(buffer.GetOldest()->sequenceNumber, 50u);
	EXPECT_EQ(buffer.Get(99)->sequenceNumber, 99u);
	EXPECT_EQ(buffer.Get(100), nullptr);
}

TEST(RtpRetransmissionBuffer, ItemRecordsHeaderAndSharesTheCopy)
{
	RetransmissionBuffer buffer(MaxItems, VideoDelayMs, VideoClockRate);
	Inserter insert;
	// Starts empty and is filled only after the insert.
	SharedPacket shared;
	Packet* packet = insert.Get();

	packet->SetSequenceNumber(7);
	packet->SetTimestamp(0xCAFE);
	packet->SetMarker(true);
	ASSERT_TRUE(buffer.Insert(packet, shared));

	const auto* item = buffer.Get(7);

	ASSERT_NE(item, nullptr);
	EXPECT_EQ(item->ssrc, packet->GetSsrc());
	EXPECT_EQ(item->sequenceNumber, 7u);
	EXPECT_EQ(item->timestamp, 0xCAFEu);
	EXPECT_TRUE(item->marker);
	// A fresh item has not been resent or sent and has no encoder.
	EXPECT_EQ(item->resentAtMs, 0u);
	EXPECT_EQ(item->sentTimes, 0u);
	EXPECT_EQ(item->encoder, nullptr);

	// The caller fills the slot after the insert; the item sees the copy.
	EXPECT_FALSE(item->sharedPacket.HasPacket());
	shared.StorePacket(packet);
	EXPECT_EQ(item->sharedPacket.GetPacket(), shared.GetPacket());

	// Clear removes every slot, so lookups and both ends of the buffer become null.
	buffer.Clear();
	EXPECT_EQ(buffer.GetSize(), 0u);
	EXPECT_EQ(buffer.Get(7), nullptr);
	EXPECT_EQ(buffer.GetOldest(), nullptr);
	EXPECT_EQ(buffer.GetNewest(), nullptr);
	// The other holder keeps the copy.
	EXPECT_TRUE(shared.HasPacket());
}

TEST(RtpRetransmissionBuffer, Dump)
{
	// A 100-slot limit, which Dump reports as maxSize.
	RetransmissionBuffer buffer(100, VideoDelayMs, VideoClockRate);
	Inserter insert;
	TestLogSink sink;

	// The argument sets indentation: each level adds two spaces, as the second dump shows.
	buffer.Dump(0);
	EXPECT_EQ(
		sink.lines,
		std::vector<std::string>({ "X<RetransmissionBuffer>", "X  buffer [size:0, maxSize:100]",
															 "X</RetransmissionBuffer>" }));

	// Sequence numbers 65535 and then 2 span 65535, 0, 1 and 2, so the dump shows four slots, two
	// of them blank. The timestamps differ across the wrap by 9,000 + 90,000 = 99,000 units, which
	// at 90 kHz is the 1100 ms window.
	ASSERT_TRUE(insert(buffer, 65535, 0xFFFFFFFF - 8999));
	ASSERT_TRUE(insert(buffer, 2, 90000));
	sink.lines.clear();
	buffer.Dump(1);
	EXPECT_EQ(
		sink.lines,
		std::vector<std::string>({ "X  <RetransmissionBuffer>", "X    buffer [size:4, maxSize:100]",
															 "X    oldest item [seq:65535, timestamp:4294958296]",
															 "X    newest item [seq:2, timestamp:90000]",
															 "X    buffer window: 1100ms", "X  </RetransmissionBuffer>" }));
}

TEST(RtpRetransmissionBuffer, Invariants)
{
	// A zero slot limit aborts in the constructor with the given message.
	EXPECT_DEATH(
		RetransmissionBuffer(0, VideoDelayMs, VideoClockRate), "maxItems must be greater than 0");

	RetransmissionBuffer buffer(MaxItems, VideoDelayMs, VideoClockRate);
	Inserter insert;

	ASSERT_TRUE(insert(buffer, 1, 0));
	// Removing more items than the one stored aborts, and the message carries both counts.
	EXPECT_DEATH(
		buffer.RemoveOldest(2),
		"attempting to remove more items than current buffer size \\[numItems:2, bufferSize:1\\]");
}
