#pragma once

#include <uv.h>

#include "worker/DepLibUV.hpp"

namespace Bench
{
	// This thread's loop, as a worker thread has one: the streams' timers
	// belong to it, and the per-thread free lists serve while it exists. The
	// benchmarks never run it.
	class Loop
	{
	public:
		Loop() { DepLibUV::ClassInit(); }
		Loop(const Loop&) = delete;
		Loop& operator=(const Loop&) = delete;
		~Loop()
		{
			// Lets the deleted timers finish closing.
			uv_run(DepLibUV::loop, UV_RUN_NOWAIT);
			DepLibUV::ClassDestroy();
		}
	};
} // namespace Bench
