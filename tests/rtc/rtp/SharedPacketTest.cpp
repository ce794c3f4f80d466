#include "rtc/rtp/SharedPacket.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"

using namespace PacketHelpers;
using RTC::RTP::Packet;
using RTC::RTP::SharedPacket;

namespace
{
	Bytes mediaPacket(size_t payloadLength)
	{
		return Concat({ Header(), Bytes(payloadLength, 0x5A) });
	}

	// A stored copy shares its original's handler, so the handler's
	// destruction tells when the last copy referring to it was deleted.
	class CountedHandler : public RTC::RTP::Codecs::PayloadDescriptorHandler
	{
	public:
		explicit CountedHandler(int* destroyedCount) : destroyed(destroyedCount) {}
		~CountedHandler() override { ++*this->destroyed; }

		void Dump(int /*indentation*/) const override {}
		bool Process(
			RTC::RTP::Codecs::EncodingContext* /*context*/, Packet* /*packet*/, bool& /*marker*/) override
		{
			return true;
		}
		void RtpPacketChanged(Packet* /*packet*/) override {}
		std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetEncoder() const override
		{
			return nullptr;
		}
		void
		Encode(Packet* /*packet*/, RTC::RTP::Codecs::PayloadDescriptor::Encoder* /*encoder*/) override
		{
		}
		void Restore(Packet* /*packet*/) override {}
		uint8_t GetSpatialLayer() const override { return 0; }
		uint8_t GetTemporalLayer() const override { return 0; }
		bool IsKeyFrame() const override { return false; }

	private:
		int* destroyed;
	};
} // namespace

TEST(RtpSharedPacket, OneCopySharedByAllHolders)
{
	Storage storage;
	auto packet = Parse(storage, mediaPacket(1188), 0);

	ASSERT_NE(packet, nullptr);

	auto item1 = std::make_unique<SharedPacket>();
	SharedPacket routerSide = *item1;
	auto item2 = std::make_unique<SharedPacket>(*item1);
	auto item3 = std::make_unique<SharedPacket>(*item1);

	// The first consumer that keeps the packet fills the slot for all.
	item2->StorePacket(packet.get());

	Packet* copy = item1->GetPacket();

	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(item3->GetPacket(), copy);
	EXPECT_NE(copy->GetBuffer(), packet->GetBuffer());
	EXPECT_EQ(BytesOf(*copy), BytesOf(*packet));
	EXPECT_EQ(copy->GetBufferLength(), 1300u);

	// The spare room lets a retransmission RTX-encode the copy in place.
	copy->RtxEncode(97, 2000, 7);
	ASSERT_TRUE(copy->RtxDecode(96, packet->GetSsrc()));
	EXPECT_EQ(BytesOf(*copy), BytesOf(*packet));

	item1.reset();
	item2.reset();
	EXPECT_EQ(item3->GetPacket(), copy);

	// Emptying through one holder empties it for every holder of the slot.
	item3->Assign(nullptr);
	EXPECT_FALSE(routerSide.HasPacket());
	EXPECT_EQ(routerSide.GetPacket(), nullptr);
}

TEST(RtpSharedPacket, LastHolderDeletesTheCopy)
{
	int destroyedFirst { 0 };
	int destroyedSecond { 0 };
	Storage first;
	Storage second;
	auto a = Parse(first, mediaPacket(4));
	auto b = Parse(second, mediaPacket(8));

	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);

	a->SetPayloadDescriptorHandler(new CountedHandler(&destroyedFirst));
	b->SetPayloadDescriptorHandler(new CountedHandler(&destroyedSecond));

	auto holder1 = std::make_unique<SharedPacket>(a.get());
	auto holder2 = std::make_unique<SharedPacket>(*holder1);
	auto holder3 = std::make_unique<SharedPacket>(*holder1);

	// The originals go once the router is done with them; the copy stays.
	a.reset();
	EXPECT_EQ(destroyedFirst, 0);

	// Storing again deletes the copy the slot held.
	holder2->StorePacket(b.get());
	b.reset();
	EXPECT_EQ(destroyedFirst, 1);
	EXPECT_EQ(holder3->GetPacket()->GetLength(), 20u);

	holder1.reset();
	holder2.reset();
	EXPECT_EQ(destroyedSecond, 0);
	EXPECT_TRUE(holder3->HasPacket());

	holder3.reset();
	EXPECT_EQ(destroyedSecond, 1);
}

TEST(RtpSharedPacket, StoreReplacesAndDumps)
{
	Storage first;
	Storage second;
	auto a = Parse(first, mediaPacket(4));
	auto b = Parse(second, mediaPacket(8));

	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);

	SharedPacket shared(a.get());

	shared.Assign(b.get());
	EXPECT_EQ(shared.GetPacket()->GetLength(), b->GetLength());

	TestLogSink sink;

	shared.Dump(0);

	ASSERT_GE(sink.lines.size(), 4u);
	EXPECT_EQ(sink.lines[0], "X<SharedPacket>");
	EXPECT_EQ(sink.lines[1], "X  has packet: yes");
	EXPECT_EQ(sink.lines[2], "X  <RTP::Packet>");
	EXPECT_EQ(sink.lines.back(), "X</SharedPacket>");

	shared.Reset();
	sink.lines.clear();
	shared.Dump(0);
	EXPECT_EQ(
		sink.lines,
		std::vector<std::string>({ "X<SharedPacket>", "X  has packet: no", "X</SharedPacket>" }));
}

TEST(RtpSharedPacket, AssertSamePacket)
{
	Storage storage;
	auto packet = Parse(storage, mediaPacket(10));

	ASSERT_NE(packet, nullptr);

	SharedPacket empty;

	empty.AssertSamePacket(nullptr);
	EXPECT_DEATH(
		empty.AssertSamePacket(packet.get()),
		"there is no packet in sharedPacket but given otherPacket has value");

	SharedPacket shared(packet.get());

	shared.AssertSamePacket(packet.get());
	EXPECT_DEATH(
		shared.AssertSamePacket(nullptr),
		"there is a packet in sharedPacket but given otherPacket doesn't have value");

	struct Case
	{
		void (*change)(Packet&);
		const char* message;
	};

	const Case cases[] = {
		{ [](Packet& p) { p.SetSsrc(1); },
			"SSRC 168496141 in packet in sharedPacket != SSRC 1 in otherPacket" },
		{ [](Packet& p) { p.SetSequenceNumber(1); },
			"seq 4660 in packet in sharedPacket != seq 1 in otherPacket" },
		{ [](Packet& p) { p.SetTimestamp(4000000000u); },
			"timestamp 16909060 in packet in sharedPacket != timestamp 4000000000 in otherPacket" },
		{ [](Packet& p) { p.SetPaddingLength(4); },
			"length 22 of packet in sharedPacket != length 26 of otherPacket" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.message);

		Storage other;
		auto changed = Parse(other, mediaPacket(10));

		ASSERT_NE(changed, nullptr);
		c.change(*changed);
		EXPECT_DEATH(shared.AssertSamePacket(changed.get()), c.message);
	}
}

// Holders made empty and never copied have no slot yet; each way a slot comes
// into being must still leave every copy sharing it.
TEST(RtpSharedPacket, SlotMadeOnFirstCopyOrStoreIsShared)
{
	Storage storage;
	auto packet = Parse(storage, mediaPacket(10));

	ASSERT_NE(packet, nullptr);

	// Never copied nor filled: empty, and emptying it again is harmless.
	SharedPacket lonely;

	EXPECT_FALSE(lonely.HasPacket());
	EXPECT_EQ(lonely.GetPacket(), nullptr);
	lonely.Reset();
	lonely.Assign(nullptr);
	EXPECT_FALSE(lonely.HasPacket());

	// A copy of a copy of an empty holder, filled through the last one.
	SharedPacket router;
	const SharedPacket consumer1(router);
	SharedPacket consumer2(consumer1);

	consumer2.StorePacket(packet.get());
	EXPECT_NE(router.GetPacket(), nullptr);
	EXPECT_EQ(router.GetPacket(), consumer1.GetPacket());
	EXPECT_EQ(router.GetPacket(), consumer2.GetPacket());

	// Assigning an empty holder shares its (new) slot and drops the old one.
	SharedPacket empty;
	SharedPacket reassigned(router);

	reassigned = empty;
	EXPECT_FALSE(reassigned.HasPacket());
	EXPECT_TRUE(router.HasPacket());
	empty.StorePacket(packet.get());
	EXPECT_EQ(reassigned.GetPacket(), empty.GetPacket());
	EXPECT_NE(reassigned.GetPacket(), router.GetPacket());

	// Filled before any copy, then copied and emptied through the copy.
	SharedPacket filled(packet.get());
	const SharedPacket later(filled);

	EXPECT_EQ(later.GetPacket(), filled.GetPacket());
	filled.Reset();
	EXPECT_FALSE(later.HasPacket());

	// Self-assignment of an empty holder keeps it usable.
	SharedPacket self;
	auto& alias = self;

	self = alias;
	self.StorePacket(packet.get());
	EXPECT_TRUE(self.HasPacket());
}
