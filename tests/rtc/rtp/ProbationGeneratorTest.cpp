/*
 * Checks the probation packet generator, which hands back one packet object rewritten on each
 * GetNextPacket call. The requested size sets the packet's length within fixed bounds, while the
 * sequence number and timestamp advance and the other header fields stay fixed. The payload is
 * zeros, and the MID, abs-send-time and transport-wide sequence extensions can be read and
 * stamped.
 */
#include "rtc/rtp/ProbationGenerator.hpp"

#include <string>

#include <gtest/gtest.h>

TEST(RtpProbationGenerator, PacketSizesAndHeader)
{
	RTC::RTP::ProbationGenerator generator;

	// Header (12) + one-byte block (4 + MID 9 + abs-send-time 4 + wide seq 3).
	constexpr size_t minimumLength { 32 };

	struct Case
	{
		size_t size;
		size_t length;
	};

	// As these cases show, the length is raised to the 32-byte minimum, rounded up to a multiple
	// of four (1001 gives 1004, 1398 gives 1400) and capped at 1400.
	const Case cases[] = {
		{ 1, minimumLength }, { 1000, 1000 }, { 1001, 1004 },   { 1398, 1400 },
		{ 1400, 1400 },       { 1401, 1400 }, { 100000, 1400 },
	};

	// A first packet sets the sequence number and timestamp that the first case is measured from.
	RTC::RTP::Packet* previous = generator.GetNextPacket(1);
	uint16_t seq = previous->GetSequenceNumber();
	uint32_t timestamp = previous->GetTimestamp();

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.size);

		RTC::RTP::Packet* packet = generator.GetNextPacket(c.size);

		EXPECT_EQ(packet, previous) << "one packet object, rewritten";
		EXPECT_EQ(packet->GetLength(), c.length);
		EXPECT_EQ(packet->GetSequenceNumber(), static_cast<uint16_t>(seq + 1));
		EXPECT_EQ(packet->GetTimestamp(), timestamp + 20);
		EXPECT_EQ(packet->GetPayloadType(), 127);
		EXPECT_EQ(packet->GetSsrc(), 1234u);
		EXPECT_EQ(packet->GetPaddingLength(), 0);

		// The payload is zeros.
		const uint8_t* payload = packet->GetPayload();
		for (size_t i = 0; i < packet->GetPayloadLength(); ++i)
		{
			ASSERT_EQ(payload[i], 0) << i;
		}

		seq = packet->GetSequenceNumber();
		timestamp = packet->GetTimestamp();
	}
}

TEST(RtpProbationGenerator, ExtensionsAreStampable)
{
	RTC::RTP::ProbationGenerator generator;
	RTC::RTP::Packet* packet = generator.GetNextPacket(500);

	std::string mid;
	EXPECT_TRUE(packet->ReadMid(mid));
	EXPECT_EQ(mid, "probator");
	EXPECT_TRUE(packet->UpdateAbsSendTime(1000));
	EXPECT_TRUE(packet->UpdateTransportWideCc01(42));

	uint32_t absSendTime { 0 };
	uint16_t wideSeq { 0 };
	EXPECT_TRUE(packet->ReadAbsSendTime(absSendTime));
	// 1000 ms is one second, which in the 6.18 fixed-point abs-send-time format is 1 << 18.
	EXPECT_EQ(absSendTime, 0x040000u);
	EXPECT_TRUE(packet->ReadTransportWideCc01(wideSeq));
	EXPECT_EQ(wideSeq, 42);
}
