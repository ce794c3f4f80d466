#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>

namespace Utils
{
	// Per-thread free lists for the objects every forwarded packet makes and
	// deletes (the parsed packet, its codec descriptor and handler, the stored
	// packet's retransmission item and encoder): their classes take memory from
	// here through their own operator new and delete, so that a worker in
	// steady state reuses the blocks of the packets before instead of calling
	// the general allocator.
	//
	// Blocks are grouped by size in steps of 16 bytes up to MaxSize; larger
	// objects, and every object outside a running loop (between ClassInit and
	// ClassDestroy of this thread), go to the general allocator. In a build with
	// AddressSanitizer every block goes straight back to the general allocator,
	// so that a use after free is still reported.
	class FreeList
	{
	public:
		static constexpr size_t Granule { 16u };
		static constexpr size_t MaxSize { 512u };
		// Blocks kept per size; more go back to the general allocator, so a burst
		// does not pin its peak memory.
		static constexpr uint32_t MaxKept { 4096u };
		// AddressSanitizer must see every free and every reuse.
#if defined(__SANITIZE_ADDRESS__)
		static constexpr bool Bypassed { true };
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
		static constexpr bool Bypassed { true };
#else
		static constexpr bool Bypassed { false };
#endif
#else
		static constexpr bool Bypassed { false };
#endif

	public:
		// Starts keeping freed blocks on this thread.
		static void ClassInit()
		{
			FreeList::keeping = true;
		}
		// Gives every kept block back and stops keeping them.
		static void ClassDestroy();
		static void* Allocate(size_t size)
		{
			++FreeList::handedOut;

			if constexpr (!Bypassed)
			{
				const size_t index = Index(size);

				if (index < Sizes && FreeList::heads[index])
				{
					Block* block = FreeList::heads[index];

					FreeList::heads[index] = block->next;
					--FreeList::kept[index];

					return block;
				}

				if (index < Sizes)
				{
					return ::operator new(BlockSize(index));
				}
			}

			return ::operator new(size);
		}
		static void Free(void* pointer, size_t size) noexcept
		{
			if constexpr (!Bypassed)
			{
				const size_t index = Index(size);

				if (index < Sizes && FreeList::keeping && FreeList::kept[index] < MaxKept)
				{
					auto* block = static_cast<Block*>(pointer);

					block->next = FreeList::heads[index];
					FreeList::heads[index] = block;
					++FreeList::kept[index];

					return;
				}
			}

			::operator delete(pointer);
		}
		// Objects handed out on this thread so far, from a list or not: the
		// benchmarks count them beside the general allocator's calls.
		static uint64_t GetHandedOut()
		{
			return FreeList::handedOut;
		}
		static size_t GetKept();

	private:
		struct Block
		{
			Block* next;
		};

	private:
		static constexpr size_t Sizes { MaxSize / Granule };

	private:
		// Size class of an object: blocks of class i are (i + 1) * Granule long.
		static size_t Index(size_t size)
		{
			return size == 0u ? 0u : (size - 1u) / Granule;
		}
		static size_t BlockSize(size_t index)
		{
			return (index + 1u) * Granule;
		}

	private:
		// Constant-initialised, so each access is a plain thread-local read.
		inline static thread_local std::array<Block*, Sizes> heads {};
		inline static thread_local std::array<uint32_t, Sizes> kept {};
		inline static thread_local bool keeping { false };
		inline static thread_local uint64_t handedOut { 0u };
	};
} // namespace Utils
