#pragma once

// Per-item counts of what the per-packet path pays besides its own work, for
// every benchmark program: the objects taken from the general allocator
// (every replaceable operator new of the program goes through a counting
// one) and the reads of the monotonic clock (the program links with
// `--wrap=uv_hrtime`, so every read the library makes is counted on its way
// to libuv). Neither hook exists outside the benchmarks. The objects the
// per-thread free lists hand out are counted apart ("pooled/item"): they are
// the same objects, with memory that did not come from the general allocator
// unless the list was empty.

#include <cstdint>

#include <benchmark/benchmark.h>

#include "worker/utils/FreeList.hpp"

namespace Bench
{
	// Calls of operator new (any form) on this thread so far.
	uint64_t Allocations();
	// Reads of uv_hrtime on this thread so far.
	uint64_t ClockReads();

	// Counts from its construction to Report(), which sets them per item as
	// the benchmark's "new/item" and "clock/item" counters. Construct it after
	// the set-up, just before the measured loop.
	class Counters
	{
	public:
		Counters()
				: allocations(Allocations()), pooled(Utils::FreeList::GetHandedOut()),
					clockReads(ClockReads())
		{
		}

	public:
		void Report(benchmark::State& state, uint64_t items) const
		{
			ReportAllocations(state, items);
			state.counters["clock/item"] =
				static_cast<double>(ClockReads() - this->clockReads) / Divisor(items);
		}
		// For a benchmark on the test clock, whose reads never reach uv_hrtime.
		void ReportAllocations(benchmark::State& state, uint64_t items) const
		{
			state.counters["new/item"] =
				static_cast<double>(Allocations() - this->allocations) / Divisor(items);
			state.counters["pooled/item"] =
				static_cast<double>(Utils::FreeList::GetHandedOut() - this->pooled) / Divisor(items);
		}

	private:
		static double Divisor(uint64_t items) { return items != 0u ? static_cast<double>(items) : 1.0; }

	private:
		uint64_t allocations;
		uint64_t pooled;
		uint64_t clockReads;
	};
} // namespace Bench
