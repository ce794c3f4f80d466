#include "bench/Counters.hpp"

#include <cstdlib>
#include <new>

namespace
{
	thread_local uint64_t allocations { 0u };
	thread_local uint64_t clockReads { 0u };

	void* allocate(std::size_t size, std::size_t alignment)
	{
		++allocations;

		void* pointer = alignment <= alignof(std::max_align_t)
											? std::malloc(size != 0u ? size : 1u)
											: std::aligned_alloc(alignment, (size + alignment - 1u) / alignment * alignment);

		if (!pointer)
		{
			throw std::bad_alloc();
		}

		return pointer;
	}
} // namespace

namespace Bench
{
	uint64_t Allocations()
	{
		return allocations;
	}

	uint64_t ClockReads()
	{
		return clockReads;
	}
} // namespace Bench

// The array, sized and nothrow forms of the standard library call these.
void* operator new(std::size_t size)
{
	return allocate(size, alignof(std::max_align_t));
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
	return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* pointer) noexcept
{
	std::free(pointer);
}

void operator delete(void* pointer, std::align_val_t /*alignment*/) noexcept
{
	std::free(pointer);
}

void operator delete(void* pointer, std::size_t /*size*/) noexcept
{
	std::free(pointer);
}

void operator delete(void* pointer, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept
{
	std::free(pointer);
}

// Every clock read of the library, redirected here by the linker.
extern "C" uint64_t __real_uv_hrtime();

extern "C" uint64_t __wrap_uv_hrtime()
{
	++clockReads;

	return __real_uv_hrtime();
}
