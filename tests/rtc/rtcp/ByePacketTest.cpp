/*
 * Tests the RTCP BYE packet both ways. Packets built with AddSsrc and SetReason must report the
 * size they then serialize to. Parsing must accept or refuse byte strings according to their
 * length field and the bytes given. The dump must list each SSRC and the reason.
 */
#include "rtc/rtcp/ByePacket.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;

TEST(RtcpBye, SizeAndBytes)
{
	// The reason follows the SSRCs as one length byte and its text, and the packet is zero-padded
	// to whole words. "abc" fills 4 + 4 + 1 + 3 = 12 bytes exactly (length field 2), while "abcd"
	// needs 13 and grows to 16 (length field 3). An empty reason adds no byte at all.
	const struct
	{
		std::vector<uint32_t> ssrcs;
		std::string reason;
		Bytes bytes;
	} cases[] = {
		{ { 0x01020304u }, "abc", { 0x81, 203, 0, 2, 1, 2, 3, 4, 3, 'a', 'b', 'c' } },
		{ { 0x01020304u }, "abcd", { 0x81, 203, 0, 3, 1, 2, 3, 4, 4, 'a', 'b', 'c', 'd', 0, 0, 0 } },
		{ { 1u, 2u }, "", { 0x82, 203, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2 } },
		{ {}, "", { 0x80, 203, 0, 0 } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.reason);

		RTC::RTCP::ByePacket packet;

		for (const auto ssrc : c.ssrcs)
		{
			packet.AddSsrc(ssrc);
		}

		packet.SetReason(c.reason);

		EXPECT_EQ(packet.GetSize(), c.bytes.size());
		EXPECT_EQ(RtcpTest::Serialize(packet), c.bytes);
	}
}

TEST(RtcpBye, ReasonIsCutAt255Bytes)
{
	RTC::RTCP::ByePacket packet;

	packet.AddSsrc(1u);
	packet.SetReason(std::string(300u, 'r'));

	EXPECT_EQ(packet.GetReason(), std::string(255u, 'r'));
	// 4 header, 4 SSRC, 1 length and 255 bytes: exactly 66 words.
	EXPECT_EQ(packet.GetSize(), 264u);
	// Byte 8, right after the header and the SSRC, is the reason's length byte, so the cut value
	// must show there too.
	EXPECT_EQ(RtcpTest::Serialize(packet)[8], 255u);
}

TEST(RtcpBye, Parse)
{
	const std::string ssrcWarning =
		"WRTC::RTCP::Bye::Parse() | not enough space for SSRC in RTCP Bye message";

	// With a length field of 1 the packet ends after its first SSRC, so a count of 2 is not held
	// against it. A length field of 2 with only 10 bytes given fails with the SSRC warning. A
	// reason length beyond the bytes left is dropped without a warning, leaving a valid packet
	// with an empty reason.
	const struct
	{
		const char* name;
		Bytes bytes;
		bool valid;
		std::vector<uint32_t> ssrcs;
		std::string reason;
	} cases[] = {
		{ "one SSRC and a reason",
			{ 0x81, 203, 0, 2, 0, 0, 0, 7, 3, 'b', 'y', 'e' },
			true,
			{ 7u },
			"bye" },
		{ "count 2, one SSRC present", { 0x82, 203, 0, 1, 0, 0, 0, 7 }, true, { 7u }, "" },
		{ "count 0", { 0x80, 203, 0, 0 }, true, {}, "" },
		{ "second SSRC cut short", { 0x82, 203, 0, 2, 0, 0, 0, 7, 0, 0 }, false, {}, "" },
		{ "reason cut short", { 0x81, 203, 0, 2, 0, 0, 0, 7, 9, 'b', 'y', 'e' }, true, { 7u }, "" },
		{ "empty reason", { 0x81, 203, 0, 2, 0, 0, 0, 7, 0, 0, 0, 0 }, true, { 7u }, "" },
		{ "reason followed by padding",
			{ 0x81, 203, 0, 3, 0, 0, 0, 7, 2, 'o', 'k', 0, 0, 0, 0, 0 },
			true,
			{ 7u },
			"ok" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RtcpTest::RtcpLog log;
		std::unique_ptr<RTC::RTCP::ByePacket> packet(
			RTC::RTCP::ByePacket::Parse(c.bytes.data(), c.bytes.size()));

		ASSERT_EQ(packet != nullptr, c.valid);
		EXPECT_EQ(
			log.Lines('W'),
			c.valid ? std::vector<std::string> {} : std::vector<std::string> { ssrcWarning });

		if (packet)
		{
			EXPECT_EQ(std::vector<uint32_t>(packet->Begin(), packet->End()), c.ssrcs);
			EXPECT_EQ(packet->GetReason(), c.reason);
		}
	}
}

TEST(RtcpBye, Dump)
{
	RTC::RTCP::ByePacket packet;

	packet.AddSsrc(5u);
	packet.AddSsrc(6u);
	packet.SetReason("gone");

	const std::vector<std::string> expected = {
		"X<ByePacket>", "X  ssrc: 5", "X  ssrc: 6", "X  reason: gone", "X</ByePacket>",
	};

	EXPECT_EQ(RtcpTest::DumpLines(packet), expected);
}
