/*
 * Tests the base RTC::RTCP::Packet: type names, the common header written by the base Serialize
 * step, reading a CommonHeader straight from bytes, and the per-thread serialization buffer.
 * FixedPacket forwards Serialize to the base and reports a count and size fixed by the test, so
 * the header bytes depend only on those two values.
 */
#include "rtc/rtcp/Packet.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "rtc/rtcp/SerializationBuffer.hpp"
#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

namespace
{
	// Only the base step of Serialize; the sizes are what a concrete packet says.
	class FixedPacket : public RTC::RTCP::Packet
	{
	public:
		FixedPacket(RTC::RTCP::Type packetType, size_t headerCount, size_t packetSize)
				: Packet(packetType), count(headerCount), size(packetSize)
		{
		}

		void Dump(int /*indentation*/) const override {}
		size_t Serialize(uint8_t* buffer) override { return Packet::Serialize(buffer); }
		size_t GetCount() const override { return this->count; }
		size_t GetSize() const override { return this->size; }

	private:
		size_t count;
		size_t size;
	};
} // namespace

TEST(RtcpPacket, TypeNames)
{
	const struct
	{
		uint8_t type;
		const char* name;
	} cases[] = {
		{ 199, "UNKNOWN" }, { 200, "SR" },      { 201, "RR" },    { 202, "SDES" },
		{ 203, "BYE" },     { 204, "APP" },     { 205, "RTPFB" }, { 206, "PSFB" },
		{ 207, "XR" },      { 208, "UNKNOWN" }, { 0, "UNKNOWN" }, { 255, "UNKNOWN" },
	};

	for (const auto& c : cases)
	{
		EXPECT_EQ(RTC::RTCP::Packet::TypeToString(static_cast<RTC::RTCP::Type>(c.type)), c.name)
			<< "type " << int { c.type };
	}
}

TEST(RtcpPacket, BaseSerializeWritesTheCommonHeader)
{
	// Worked values: size 28 gives 28/4 − 1 = 6; count 15 gives 0x80 | 15 = 0x8F; count 33 keeps
	// 33 & 0x1F = 1, giving 0x81; size 262144 gives 65535, that is 0xFFFF.
	const struct
	{
		RTC::RTCP::Type type;
		size_t count;
		size_t size;
		RtcpTest::Bytes header;
	} cases[] = {
		{ RTC::RTCP::Type::SR, 1u, 28u, { 0x81, 200, 0x00, 0x06 } },
		// The count field keeps the low 5 bits; the length is in words minus one.
		{ RTC::RTCP::Type::PSFB, 15u, 12u, { 0x8F, 206, 0x00, 0x02 } },
		{ RTC::RTCP::Type::RR, 33u, 4u, { 0x81, 201, 0x00, 0x00 } },
		{ RTC::RTCP::Type::XR, 0u, 262144u, { 0x80, 207, 0xFF, 0xFF } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::PrintToString(c.header));

		FixedPacket packet(c.type, c.count, c.size);
		// The buffer is pre-filled with 0xFF so that any header byte left unwritten shows in the
		// comparison.
		uint8_t buffer[4] = { 0xFF, 0xFF, 0xFF, 0xFF };

		EXPECT_EQ(packet.Serialize(buffer), 4u);
		EXPECT_EQ(RtcpTest::Bytes(buffer, buffer + 4), c.header);
		// The base step also records the buffer as the packet's data.
		EXPECT_EQ(packet.GetData(), buffer);
	}
}

TEST(RtcpPacket, CommonHeaderReadsInPlace)
{
	// Padding bit set, count 3, type 202, length 0x0102.
	uint8_t bytes[] = { 0xA3, 202, 0x01, 0x02 };
	// 0xA3 is 10 1 00011 in binary: the top two bits give version 2, then the padding bit, then a
	// count of 3.
	const auto* header = reinterpret_cast<const RTC::RTCP::Packet::CommonHeader*>(bytes);

	EXPECT_EQ(header->GetVersion(), 2u);
	EXPECT_TRUE(header->HasPadding());
	EXPECT_EQ(header->GetCount(), 3u);
	EXPECT_EQ(header->GetPacketType(), 202u);
	EXPECT_EQ(header->GetLength(), 0x0102u);
}

TEST(RtcpPacket, SerializationBufferIsPerThread)
{
	const uint8_t* mine = RTC::RTCP::SerializationBuffer;
	const uint8_t* other { nullptr };

	// The thread is joined before the addresses are compared, so the value of other is complete
	// when it is read.
	std::thread([&other]() { other = RTC::RTCP::SerializationBuffer; }).join();

	EXPECT_NE(mine, other);
	// sizeof is taken on the array itself, so it measures the whole buffer rather than a pointer.
	EXPECT_EQ(sizeof(RTC::RTCP::SerializationBuffer), 65536u);
}
