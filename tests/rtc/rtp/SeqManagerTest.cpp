/*
 * Scripts Input, Drop and Sync calls on RTC::SeqManager and checks, for each Input, whether it is
 * mapped and to which output. A drop makes later inputs close the gap, so outputs stay
 * consecutive; a Sync lets the next input continue right above the highest output handed out. The
 * remaining tests cover the max getters, a drop left far behind, 15-bit and 8-bit widths, and the
 * wrap-aware comparisons at several bit widths.
 */
#include "rtc/rtp/SeqManager.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace
{
	enum class Op
	{
		INPUT,
		DROP,
		SYNC
	};

	struct Step
	{
		Op op;
		uint16_t value;
		// For INPUT only: whether it maps, and to what.
		bool mapped { true };
		uint16_t output { 0 };
	};

	struct Scenario
	{
		const char* name;
		uint16_t initialOutput;
		std::vector<Step> steps;
	};

	// A template, so the same script runs against managers of any value type and bit width.
	template <typename Manager>
	void run(Manager& manager, const std::vector<Step>& steps)
	{
		for (size_t i = 0; i < steps.size(); ++i)
		{
			const auto& step = steps[i];

			SCOPED_TRACE(::testing::Message() << "step " << i << " value " << step.value);

			switch (step.op)
			{
				case Op::DROP:
					manager.Drop(step.value);
					break;
				case Op::SYNC:
					manager.Sync(step.value);
					break;
				case Op::INPUT:
				{
					// A sentinel that no step expects, to see that refusals leave it alone.
					uint16_t output { 0xABCD };

					EXPECT_EQ(manager.Input(step.value, output), step.mapped);
					EXPECT_EQ(output, step.mapped ? step.output : uint16_t { 0xABCD });
					break;
				}
			}
		}
	}

	Step in(uint16_t value, uint16_t output)
	{
		return { Op::INPUT, value, true, output };
	}
	Step refused(uint16_t value)
	{
		return { Op::INPUT, value, false, 0 };
	}
	Step drop(uint16_t value)
	{
		return { Op::DROP, value };
	}
	Step sync(uint16_t value)
	{
		return { Op::SYNC, value };
	}
} // namespace

TEST(SeqManager, Scenarios16Bit)
{
	// First scenario traced: the initial output 1000 offsets input 5 to 1005; dropping 7 makes 8
	// map to 1007; 7 is then refused; after sync(99), 100 maps to 1008, one above the max output
	// 1007.
	const Scenario scenarios[] = {
		{ "gap closed, dropped input refused, sync continues above max output",
			1000,
			{ in(5, 1005), in(6, 1006), drop(7), in(8, 1007), refused(7), sync(99), in(100, 1008),
				in(101, 1009) } },
		{ "two out-of-order drops before the next input",
			0,
			{ in(10, 10), drop(12), drop(11), in(13, 11) } },
		{ "late drop of an input older than a mapped one is ignored",
			0,
			{ in(10, 10), drop(12), in(13, 12), drop(11), in(11, 11) } },
		{ "wrap-around across a drop", 0, { in(65534, 65534), drop(65535), in(0, 65535), in(1, 0) } },
		{ "output offset wraps", 65535, { in(0, 65535), in(1, 0) } },
		{ "first drop compares against max input 0", 0, { drop(0), drop(65535), drop(5), in(6, 5) } },
		{ "drop equal to max input ignored once max input was mapped",
			0,
			{ in(10, 10), drop(10), in(11, 11) } },
		{ "inputs older than a drop keep their outputs",
			0,
			{ in(1, 1), drop(3), in(2, 2), in(4, 3), in(2, 2) } },
		{ "duplicate input maps again", 0, { in(1, 1), drop(2), in(3, 2), in(3, 2) } },
	};

	for (const auto& scenario : scenarios)
	{
		SCOPED_TRACE(scenario.name);

		RTC::SeqManager<uint16_t> manager(scenario.initialOutput);

		run(manager, scenario.steps);
	}
}

TEST(SeqManager, MaxValuesAfterGap)
{
	RTC::SeqManager<uint16_t> manager(1000);

	run(manager, { in(5, 1005), in(6, 1006), drop(7), in(8, 1007) });

	// Input 8 minus the one drop gives 7, held without the initial offset.
	EXPECT_EQ(manager.GetMaxOutput(), 7u);
	// As handed out: with the initial offset.
	EXPECT_EQ(manager.GetMaxOutputSeq(), 1007u);
	EXPECT_EQ(manager.GetMaxInput(), 8u);
}

TEST(SeqManager, StaleDropFoldsIntoBaseWithoutJump)
{
	RTC::SeqManager<uint16_t> manager(0);

	// A drop before any input; every later input must map exactly one lower, with no jump in the
	// output when the sequence wraps.
	manager.Drop(100);

	uint16_t output { 0 };

	// Walk far past the drop; every output must be exactly one below its input.
	for (uint32_t input = 101; input <= 101 + 70000; input += 7)
	{
		// Starting at 101 and stepping 7 up to 70101 gives 10001 inputs, more than one full 65536
		// cycle, each truncated to 16 bits.
		const auto value = static_cast<uint16_t>(input);

		ASSERT_TRUE(manager.Input(value, output)) << input;
		ASSERT_EQ(output, static_cast<uint16_t>(value - 1)) << input;
	}

	// Once folded, the old value is no longer held as dropped.
	ASSERT_TRUE(manager.Input(100, output));
	EXPECT_EQ(output, 99u);
}

TEST(SeqManager, FifteenBit)
{
	using Manager = RTC::SeqManager<uint16_t, 15>;

	static_assert(Manager::MaxValue == 32767);
	static_assert(Manager::HalfRange == 16383);

	{
		SCOPED_TRACE("wrap-around at 15 bits");

		Manager manager(0);

		run(manager, { in(32766, 32766), drop(32767), in(0, 32767), in(1, 0) });
	}
	{
		SCOPED_TRACE("bit 15 of inputs is ignored, outputs stay within 15 bits");

		Manager manager(32767);

		// 0x8000 counts as 0, so with initial 32767 it maps to 32767 and 0x8001 wraps to 0; 0x8002
		// counts as the dropped 2 and is refused; 3 maps to 1 after the drop.
		run(manager, { in(0x8000, 32767), in(0x8001, 0), drop(0x0002), refused(0x8002), in(3, 1) });
	}
}

TEST(SeqManager, Comparisons)
{
	using Seq16 = RTC::SeqManager<uint16_t>;
	using Seq15 = RTC::SeqManager<uint16_t, 15>;
	using Seq8 = RTC::SeqManager<uint8_t>;
	using Seq3 = RTC::SeqManager<uint8_t, 3>;

	struct Case
	{
		const char* name;
		bool lower;
		bool higher;
	};

	// 1 is higher than 65535 because it lies two steps after it across the wrap. At exactly half
	// the range apart, 0 against 32768, the first value counts as higher and the reversed pair as
	// lower. Values are masked to the bit width first, so 0x8001 against 1 at 15 bits and 8
	// against 0 at 3 bits compare equal.
	const Case cases[] = {
		{ "16: 1 vs 65535", Seq16::IsSeqLowerThan(1, 65535), Seq16::IsSeqHigherThan(1, 65535) },
		{ "16: 65535 vs 1", Seq16::IsSeqLowerThan(65535, 1), Seq16::IsSeqHigherThan(65535, 1) },
		{ "16: 0 vs 32768", Seq16::IsSeqLowerThan(0, 32768), Seq16::IsSeqHigherThan(0, 32768) },
		{ "16: 32768 vs 0", Seq16::IsSeqLowerThan(32768, 0), Seq16::IsSeqHigherThan(32768, 0) },
		{ "16: 0 vs 32767", Seq16::IsSeqLowerThan(0, 32767), Seq16::IsSeqHigherThan(0, 32767) },
		{ "16: 7 vs 7", Seq16::IsSeqLowerThan(7, 7), Seq16::IsSeqHigherThan(7, 7) },
		{ "15: 0 vs 32767", Seq15::IsSeqLowerThan(0, 32767), Seq15::IsSeqHigherThan(0, 32767) },
		{ "15: 0x8001 vs 1", Seq15::IsSeqLowerThan(0x8001, 1), Seq15::IsSeqHigherThan(0x8001, 1) },
		{ "15: 0 vs 16384", Seq15::IsSeqLowerThan(0, 16384), Seq15::IsSeqHigherThan(0, 16384) },
		{ "8: 0 vs 255", Seq8::IsSeqLowerThan(0, 255), Seq8::IsSeqHigherThan(0, 255) },
		{ "8: 0 vs 128", Seq8::IsSeqLowerThan(0, 128), Seq8::IsSeqHigherThan(0, 128) },
		{ "3 bits: 0 vs 7", Seq3::IsSeqLowerThan(0, 7), Seq3::IsSeqHigherThan(0, 7) },
		{ "3 bits: 8 vs 0", Seq3::IsSeqLowerThan(8, 0), Seq3::IsSeqHigherThan(8, 0) },
	};
	// { lower, higher } expected, in the order of the cases.
	const bool expected[][2] = {
		{ false, true },  { true, false }, { false, true },  { true, false }, { true, false },
		{ false, false }, { false, true }, { false, false }, { false, true }, { false, true },
		{ false, true },  { false, true }, { false, false },
	};

	// Keeps both tables the same length, so each case has its expectation.
	static_assert(std::size(cases) == std::size(expected));

	for (size_t i = 0; i < std::size(cases); ++i)
	{
		SCOPED_TRACE(cases[i].name);

		EXPECT_EQ(cases[i].lower, expected[i][0]);
		EXPECT_EQ(cases[i].higher, expected[i][1]);
	}

	// The function objects agree with the static functions.
	EXPECT_TRUE(Seq16::SeqLowerThan()(65535, 1));
	EXPECT_TRUE(Seq16::SeqHigherThan()(1, 65535));
}

TEST(SeqManager, EightBitWrap)
{
	// The same wrap through a drop as the 16-bit scenario, at 8 bits: 254 maps to 254, 0 to 255
	// after dropping 255, and 1 to 0.
	RTC::SeqManager<uint8_t> manager(0);
	uint8_t output { 0 };

	ASSERT_TRUE(manager.Input(254, output));
	manager.Drop(255);
	ASSERT_TRUE(manager.Input(0, output));
	EXPECT_EQ(output, 255u);
	ASSERT_TRUE(manager.Input(1, output));
	EXPECT_EQ(output, 0u);
}
