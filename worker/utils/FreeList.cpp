/*
 * Empties the per-thread size lists and sums their counts; ClassDestroy turns keeping off first,
 * so blocks freed afterwards on this thread go to the general allocator.
 */
#include "worker/utils/FreeList.hpp"

namespace Utils
{
	void FreeList::ClassDestroy()
	{
		FreeList::keeping = false;

		for (size_t index { 0u }; index < Sizes; ++index)
		{
			while (FreeList::heads[index])
			{
				Block* block = FreeList::heads[index];

				FreeList::heads[index] = block->next;
				::operator delete(block);
			}

			FreeList::kept[index] = 0u;
		}
	}

	size_t FreeList::GetKept()
	{
		size_t total { 0u };

		for (const uint32_t count : FreeList::kept)
		{
			total += count;
		}

		return total;
	}
} // namespace Utils
