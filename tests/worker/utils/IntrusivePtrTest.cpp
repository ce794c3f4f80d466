/*
 * Tests Utils::IntrusivePtr over Utils::RefCounted. The holder count lives in the object itself:
 * copies and assignments add a holder, moves transfer one, and wrapping a raw pointer joins the
 * existing holders. The object is deleted through its virtual destructor when the last holder
 * goes.
 */
#include "worker/utils/IntrusivePtr.hpp"

#include <utility>

#include <gtest/gtest.h>

#include "worker/utils/RefCounted.hpp"

namespace
{
	// Counts its deletions, through a virtual destructor as the codec handlers
	// are deleted.
	class Base : public Utils::RefCounted
	{
	public:
		virtual ~Base() = default;
	};

	class Counted : public Base
	{
	public:
		explicit Counted(int* deletedCount) : deleted(deletedCount) {}
		~Counted() override { ++*this->deleted; }

	private:
		int* deleted;
	};
} // namespace

TEST(UtilsIntrusivePtr, LastHolderDeletes)
{
	int deleted { 0 };
	auto* object = new Counted(&deleted);
	Utils::IntrusivePtr<Base> first(object);

	{
		const Utils::IntrusivePtr<Base> copy(
			first); // NOLINT(performance-unnecessary-copy-initialization)
		Utils::IntrusivePtr<Base> assigned;

		assigned = first;
		EXPECT_EQ(copy.get(), object);
		EXPECT_EQ(assigned.get(), object);
		EXPECT_EQ(object->GetHolders(), 3u);
	}

	EXPECT_EQ(object->GetHolders(), 1u);

	// A move leaves the source empty and the count unchanged.
	Utils::IntrusivePtr<Base> moved(std::move(first));

	EXPECT_FALSE(first); // NOLINT(bugprone-use-after-move)
	EXPECT_EQ(object->GetHolders(), 1u);
	EXPECT_EQ(deleted, 0);

	// Holding the same object again through a raw pointer joins its holders.
	Utils::IntrusivePtr<Base> again(moved.get());

	EXPECT_EQ(object->GetHolders(), 2u);

	moved.reset();
	EXPECT_EQ(deleted, 0);

	// Self-assignment keeps the object alive.
	auto& alias = again;

	// Here again is the only holder, so a self-assignment that released before adding would delete
	// the object.
	again = alias;
	EXPECT_EQ(object->GetHolders(), 1u);
	EXPECT_EQ(deleted, 0);

	// Resetting to a new object drops the old one's only holder and deletes it.
	again.reset(new Counted(&deleted));
	EXPECT_EQ(deleted, 1);
	EXPECT_EQ(again->GetHolders(), 1u);

	again = Utils::IntrusivePtr<Base>();
	EXPECT_EQ(deleted, 2);
}

TEST(UtilsIntrusivePtr, CopiedObjectStartsWithoutHolders)
{
	int deleted { 0 };
	const Utils::IntrusivePtr<Counted> original(new Counted(&deleted));
	// Copy-constructing the object must not copy its holder count.
	const Utils::IntrusivePtr<Counted> copy(new Counted(*original));

	EXPECT_EQ(original->GetHolders(), 1u);
	EXPECT_EQ(copy->GetHolders(), 1u);
}
