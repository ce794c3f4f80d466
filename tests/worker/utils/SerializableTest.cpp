/*
 * Tests RTC::Serializable through Blob, a subclass that only sets its length and counts its
 * destructions. It covers the length and buffer-length checks with their exact error texts and the
 * listener told when an object leaves a buffer. It also covers cloning into another buffer,
 * padding and the consolidated listener. Each refused call must leave the length and buffer length
 * as they were.
 */
#include "worker/utils/Serializable.hpp"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "worker/QuorvelTypeError.hpp"

namespace
{
	// Minimal wire object: its bytes are whatever the buffer holds.
	class Blob : public RTC::Serializable
	{
	public:
		Blob(uint8_t* data, size_t dataLength, size_t usedLength, int* destroyedCount = nullptr)
				: RTC::Serializable(data, dataLength), destroyed(destroyedCount)
		{
			// 0: leave the object as constructed, with length 0.
			if (usedLength > 0)
			{
				SetLength(usedLength);
			}
		}
		~Blob() override
		{
			if (this->destroyed)
			{
				++*this->destroyed;
			}
		}

		void Dump(int /*indentation*/) const override {}
		// The clone starts with length 1 only because SetLength refuses 0; CloneInto then sets it
		// from this object.
		Blob* Clone(uint8_t* data, size_t dataLength) const override
		{
			auto* blob = new Blob(data, dataLength, 1, this->destroyed);

			CloneInto(blob);

			return blob;
		}

	private:
		int* destroyed;
	};

	// One listener call, holding the object and the buffer it left; defaulted equality lets a
	// whole log of calls be compared in one check.
	struct Released
	{
		const RTC::Serializable* object;
		uint8_t* buffer;

		bool operator==(const Released&) const = default;
	};
} // namespace

TEST(Serializable, LengthBounds)
{
	uint8_t buffer[8] = {};
	Blob blob(buffer, sizeof(buffer), 4);

	struct Case
	{
		const char* name;
		void (*call)(Blob&);
		const char* error;
	};

	// All cases share one blob with length 4 in an 8-byte buffer, so each case sees the state the
	// one before it left.
	const Case cases[] = {
		{ "length above buffer", [](Blob& b) { b.SetLength(9); },
			"length (9 bytes) is larger than internal buffer maximum length (8 bytes)" },
		{ "length 0", [](Blob& b) { b.SetLength(0); }, "length cannot be 0" },
		{ "buffer length below length", [](Blob& b) { b.SetBufferLength(3); },
			"buffer length (3 bytes) is lower than current length (4 bytes)" },
		{ "serialize into a smaller buffer",
			[](Blob& b)
			{
				uint8_t other[3];
				b.Serialize(other, sizeof(other));
			},
			"bufferLength (3 bytes) is lower than current length (4 bytes)" },
		{ "padding above length", [](Blob& b) { b.FillPadding(5); },
			"padding (5 bytes) cannot be greater than length (4 bytes)" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		try
		{
			c.call(blob);
			ADD_FAILURE() << "no throw";
		}
		catch (const QuorvelTypeError& error)
		{
			EXPECT_STREQ(error.what(), c.error);
		}

		// Checked after every case: a throwing call must leave length 4 and buffer length 8.
		EXPECT_EQ(blob.GetLength(), 4u);
		EXPECT_EQ(blob.GetBufferLength(), 8u);
	}

	// A new object has length 0, so only the zero checks refuse these.
	Blob fresh(buffer, sizeof(buffer), 0);

	try
	{
		fresh.SetBufferLength(0);
		ADD_FAILURE() << "no throw";
	}
	catch (const QuorvelTypeError& error)
	{
		EXPECT_STREQ(error.what(), "bufferLength cannot be 0");
	}

	EXPECT_THROW(fresh.SetLength(0), QuorvelTypeError);

	// Shrinking the buffer length to exactly the used length is allowed.
	blob.SetBufferLength(4);
	EXPECT_EQ(blob.GetBufferLength(), 4u);
}

TEST(Serializable, BufferMovesTellTheListener)
{
	std::vector<Released> released;
	RTC::Serializable::BufferReleasedListener listener =
		[&released](const RTC::Serializable* object, uint8_t* buffer) {
			released.push_back({ object, buffer });
		};

	uint8_t first[8] = { 1, 2, 3, 4 };
	uint8_t second[8] = {};
	uint8_t third[8] = {};

	{
		Blob blob(first, sizeof(first), 4);

		// The listener is held by pointer, so it is declared before the blob and outlives it.
		blob.SetBufferReleasedListener(&listener);

		// Onto itself: nothing released, only the buffer length changes.
		blob.Serialize(first, 6);
		EXPECT_TRUE(released.empty());
		EXPECT_EQ(blob.GetBufferLength(), 6u);

		// Serializing into another buffer copies the 4 used bytes there and moves the object onto
		// it, which releases first.
		blob.Serialize(second, sizeof(second));
		EXPECT_EQ(std::vector<uint8_t>(second, second + 4), std::vector<uint8_t>({ 1, 2, 3, 4 }));
		EXPECT_EQ(blob.GetBuffer(), second);

		// Setting the current buffer again releases nothing; switching to third then releases
		// second.
		blob.SetBuffer(second);
		blob.SetBuffer(third);
		EXPECT_EQ(blob.GetBuffer(), third);

		EXPECT_EQ(released, std::vector<Released>({ { &blob, first }, { &blob, second } }));
		released.clear();
	}

	// Destroying the blob releases the buffer it was on last.
	EXPECT_EQ(released.size(), 1u);
	EXPECT_EQ(released[0].buffer, third);
}

TEST(Serializable, CloneAndPadding)
{
	uint8_t buffer[4] = { 9, 9, 9, 9 };
	Blob blob(buffer, sizeof(buffer), 4);
	int destroyed { 0 };

	uint8_t small[3];
	Blob withCounter(buffer, sizeof(buffer), 4, &destroyed);

	// The target is deleted before the throw.
	EXPECT_THROW(withCounter.Clone(small, sizeof(small)), QuorvelTypeError);
	EXPECT_EQ(destroyed, 1);

	uint8_t big[5];
	// Five bytes are enough, because a clone needs room only for the length 4, not the source's
	// buffer length.
	std::unique_ptr<Blob> clone(blob.Clone(big, sizeof(big)));
	EXPECT_EQ(clone->GetLength(), 4u);
	EXPECT_EQ(std::vector<uint8_t>(big, big + 4), std::vector<uint8_t>({ 9, 9, 9, 9 }));

	// Padding 0 changes nothing, while padding equal to the length zeroes all four bytes.
	blob.FillPadding(0);
	EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>({ 9, 9, 9, 9 }));
	blob.FillPadding(4);
	EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>({ 0, 0, 0, 0 }));
}

TEST(Serializable, Consolidate)
{
	uint8_t buffer[4] = {};
	Blob blob(buffer, sizeof(buffer), 4);

	// The narrower catch comes first, so a QuorvelTypeError counts as a failure and only a plain
	// QuorvelError passes.
	try
	{
		blob.Consolidate();
		ADD_FAILURE() << "no throw";
	}
	catch (const QuorvelTypeError&)
	{
		ADD_FAILURE() << "not a type error";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(error.what(), "consolidated listener not set");
	}

	int calls { 0 };

	blob.SetConsolidatedListener([&calls]() { ++calls; });
	blob.Consolidate();
	EXPECT_EQ(calls, 1);
}
