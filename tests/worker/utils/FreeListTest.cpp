#include "worker/utils/FreeList.hpp"

#include <gtest/gtest.h>

namespace
{
	// Lists on for the test's duration, emptied at its end as a loop's are.
	struct Keeping
	{
		Keeping() { Utils::FreeList::ClassInit(); }
		~Keeping() { Utils::FreeList::ClassDestroy(); }
	};
} // namespace

TEST(UtilsFreeList, ReusesBlocksOfTheSameSizeWhileKeeping)
{
	const Keeping keeping;
	const uint64_t handedOut = Utils::FreeList::GetHandedOut();
	void* first = Utils::FreeList::Allocate(100u);

	Utils::FreeList::Free(first, 100u);

	// 97 to 112 bytes share one size class.
	void* second = Utils::FreeList::Allocate(112u);
	void* other = Utils::FreeList::Allocate(40u);

	// Every hand-out is counted, reused or not.
	EXPECT_EQ(Utils::FreeList::GetHandedOut() - handedOut, 3u);

	if constexpr (Utils::FreeList::Bypassed)
	{
		EXPECT_EQ(Utils::FreeList::GetKept(), 0u);
	}
	else
	{
		EXPECT_EQ(second, first);
		EXPECT_NE(other, first);
	}

	Utils::FreeList::Free(second, 112u);
	Utils::FreeList::Free(other, 40u);
	EXPECT_EQ(Utils::FreeList::GetKept(), Utils::FreeList::Bypassed ? 0u : 2u);
}

TEST(UtilsFreeList, KeepsNothingOutsideALoopOrAboveMaxSize)
{
	{
		const Keeping keeping;
		void* large = Utils::FreeList::Allocate(Utils::FreeList::MaxSize + 1u);

		Utils::FreeList::Free(large, Utils::FreeList::MaxSize + 1u);
		EXPECT_EQ(Utils::FreeList::GetKept(), 0u);

		Utils::FreeList::Free(Utils::FreeList::Allocate(64u), 64u);
	}

	// The loop's end gave every kept block back; later frees keep nothing.
	EXPECT_EQ(Utils::FreeList::GetKept(), 0u);
	Utils::FreeList::Free(Utils::FreeList::Allocate(64u), 64u);
	EXPECT_EQ(Utils::FreeList::GetKept(), 0u);
}
