// SeqManager::Input per input, with no drops and with three of every four
// inputs dropped, over 50,000 and 200,000 inputs. The cost per input must not
// grow with the number of entries the dropped set holds (it holds about 24,000
// once the inputs have moved half the range): items_per_second stays flat
// between the two counts. Baseline: the plain addition that Input performs
// when nothing was dropped.

#include <benchmark/benchmark.h>

#include "rtc/rtp/SeqManager.hpp"

namespace
{
	constexpr uint32_t Inputs { 200000 };

	void BaselineAddition(benchmark::State& state)
	{
		for (auto _ : state)
		{
			uint16_t base { 1234 };

			for (uint32_t i = 0; i < Inputs; ++i)
			{
				uint16_t output = static_cast<uint16_t>(static_cast<uint16_t>(i) + base);

				benchmark::DoNotOptimize(output);
				benchmark::ClobberMemory();
			}
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * Inputs);
	}

	// range(0): how many of every four inputs are dropped (0 or 3);
	// range(1): how many inputs.
	void SeqManagerInput(benchmark::State& state)
	{
		const auto droppedOfFour = static_cast<uint32_t>(state.range(0));
		const auto inputs = static_cast<uint32_t>(state.range(1));

		for (auto _ : state)
		{
			RTC::SeqManager<uint16_t> manager(1000);
			uint16_t output { 0 };

			for (uint32_t i = 0; i < inputs; ++i)
			{
				const auto input = static_cast<uint16_t>(i);

				if (i % 4 < droppedOfFour)
				{
					manager.Drop(input);
				}
				else
				{
					manager.Input(input, output);
					benchmark::DoNotOptimize(output);
				}
			}
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * inputs);
	}
} // namespace

BENCHMARK(BaselineAddition);
BENCHMARK(SeqManagerInput)->ArgsProduct({ { 0, 3 }, { 50000, Inputs } });
