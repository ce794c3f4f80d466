// The bytes the worker writes, read back by an independent RTCP dissector
// (tshark) from a capture file written here.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/ByePacket.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/FeedbackItemsPacket.hpp"
#include "rtc/rtcp/FeedbackPsFirItem.hpp"
#include "rtc/rtcp/FeedbackPsPliPacket.hpp"
#include "rtc/rtcp/FeedbackPsRembPacket.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtcp/FeedbackRtpTmmbItem.hpp"
#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "tests/OutsideTool.hpp"
#include "tests/Tshark.hpp"
#include "tests/rtc/rtcp/RtcpTestHelpers.hpp"

using RtcpTest::Bytes;

namespace
{
	using Tshark::Frame;

	// Used for both UDP ports and passed to tshark, so it decodes this port's payloads as RTCP.
	constexpr uint16_t RtcpPort { 5004u };

	// One UDP datagram to the RTCP port around each payload, for a raw IPv4
	// capture.
	std::vector<Bytes> udpDatagrams(const std::vector<Bytes>& payloads)
	{
		std::vector<Bytes> datagrams;

		for (const auto& payload : payloads)
		{
			Bytes datagram(8u, 0u);

			// An 8-byte UDP header holds the source port, the destination port, and a length
			// covering header and payload. The checksum stays zero, which IPv4 UDP reads as not
			// computed.
			Utils::BigEndian::Write16(datagram.data(), 0, RtcpPort);
			Utils::BigEndian::Write16(datagram.data(), 2, RtcpPort);
			Utils::BigEndian::Write16(datagram.data(), 4, static_cast<uint16_t>(8u + payload.size()));
			datagram.insert(datagram.end(), payload.begin(), payload.end());
			datagrams.push_back(std::move(datagram));
		}

		return datagrams;
	}

	void writeCapture(const std::filesystem::path& path, const std::vector<Bytes>& payloads)
	{
		// 17 is the IP protocol number of UDP.
		Tshark::WriteRawIpv4Capture(path, 17u, udpDatagrams(payloads));
	}

	std::vector<Tshark::Frame>
	dissect(const std::filesystem::path& path, const std::vector<std::string>& fields)
	{
		// The -d option makes tshark decode traffic on this port as RTCP.
		return Tshark::Dissect(path, "-d udp.port==" + std::to_string(RtcpPort) + ",rtcp", fields);
	}

	Bytes serialize(RTC::RTCP::CompoundPacket& compound)
	{
		// Every serialize here writes into the one SerializationBuffer, so the bytes are copied
		// out before the next call can overwrite them.
		compound.Serialize(RTC::RTCP::SerializationBuffer);

		return Bytes(compound.GetData(), compound.GetData() + compound.GetSize());
	}

	Bytes serialize(RTC::RTCP::Packet& packet)
	{
		// Uses the byte count Serialize returns as the size to copy.
		const size_t size = packet.Serialize(RTC::RTCP::SerializationBuffer);

		return Bytes(packet.GetData(), packet.GetData() + size);
	}

	RTC::RTCP::SdesChunk* cnameChunk(uint32_t ssrc, const std::string& cname)
	{
		auto* chunk = new RTC::RTCP::SdesChunk(ssrc);

		chunk->AddItem(
			new RTC::RTCP::SdesItem(RTC::RTCP::SdesItem::Type::CNAME, cname.size(), cname.data()));

		return chunk;
	}

	// A consumer's SR, CNAME and DLRR sub-block, all about `ssrc`.
	void addConsumer(RTC::RTCP::CompoundPacket& compound, uint32_t ssrc, const std::string& cname)
	{
		auto* report = new RTC::RTCP::SenderReport();
		auto* info = new RTC::RTCP::DelaySinceLastRr::SsrcInfo();

		report->SetSsrc(ssrc);
		report->SetNtpSec(3913056000u);
		report->SetNtpFrac(0x80000000u);
		report->SetRtpTs(90000u);
		report->SetPacketCount(10u);
		report->SetOctetCount(12000u);
		// The DLRR sub-block describes ssrc + 1, which is why 0x11110001 and 0x22220001 appear
		// after the SDES chunks in the identifier list.
		info->SetSsrc(ssrc + 1u);
		// 0x00018000 and 0x8000 are read back as 98304 and 32768 in the lrr and dlrr fields.
		info->SetLastReceiverReport(0x00018000u);
		info->SetDelaySinceLastReceiverReport(0x8000u);

		// ASSERT_TRUE returns only from this helper, so the calling test keeps running after a
		// failed Add.
		ASSERT_TRUE(compound.Add(report, cnameChunk(ssrc, cname), info));
	}

	std::vector<RTC::RTCP::ReceiverReport*> receiverReports(size_t count)
	{
		std::vector<RTC::RTCP::ReceiverReport*> reports;

		for (size_t i = 0u; i < count; ++i)
		{
			auto* report = new RTC::RTCP::ReceiverReport();

			report->SetSsrc(static_cast<uint32_t>(0x44440000u + i));
			report->SetFractionLost(64u);
			// -1 checks the sign, and 8388607 is the largest value of the signed 24-bit
			// cumulative-lost field.
			report->SetTotalLost(i == 0u ? -1 : 8388607);
			// 0x0001FFFF is read back as 131071 in ext_high.
			report->SetLastSeq(0x0001FFFFu);
			report->SetJitter(90u);
			// 0xABCD1234 is read back as 2882343476 in the lsr field.
			report->SetLastSenderReport(0xABCD1234u);
			report->SetDelaySinceLastSenderReport(65536u);
			reports.push_back(report);
		}

		return reports;
	}
} // namespace

TEST(RtcpWire, IndependentDissectorReadsWhatWasWritten)
{
	QUORVEL_REQUIRE_TOOL("tshark");

	// Frame 1: two consumers and a producer in one compound.
	RTC::RTCP::CompoundPacket full;
	// The reference time goes into an XR block after the DLRR block. Its fraction 0x40000000 is a
	// quarter of 2^32, which gives the .25 s checked at the end.
	auto* referenceTime = new RTC::RTCP::ReceiverReferenceTime();

	referenceTime->SetNtpSec(3913056000u);
	referenceTime->SetNtpFrac(0x40000000u);
	addConsumer(full, 0x11110000u, "cname-one");
	addConsumer(full, 0x22220000u, "c2");
	// `full` ends up with two SRs, one RR with two blocks, one SDES packet and one XR packet,
	// matching the types 200, 200, 201, 202, 207. The RR and the XR carry sender SSRC 0.
	ASSERT_TRUE(full.Add(receiverReports(2u), referenceTime));

	// Frame 2: 32 receiver reports split in two RR packets.
	RTC::RTCP::CompoundPacket split;

	// 32 reports exceed the 31 that a five-bit count allows, so they are split into packets of 31
	// and 1.
	ASSERT_TRUE(split.Add(receiverReports(32u), nullptr));

	// Frame 3: an RR and a BYE with a reason that needs padding.
	RTC::RTCP::CompoundPacket receiverOnly;
	RTC::RTCP::ByePacket bye;

	ASSERT_TRUE(receiverOnly.Add(receiverReports(1u), nullptr));
	bye.AddSsrc(0x11110000u);
	bye.AddSsrc(0x22220000u);
	bye.SetReason("done");

	// The BYE is serialized on its own and appended to the RR bytes, so both travel in one
	// datagram.
	Bytes third = serialize(receiverOnly);
	const Bytes byeBytes = serialize(bye);

	third.insert(third.end(), byeBytes.begin(), byeBytes.end());

	// The process id in the file name keeps concurrent runs from sharing a capture file.
	const std::filesystem::path path = std::filesystem::temp_directory_path() /
																		 ("quorvel-rtcp-" + std::to_string(::getpid()) + ".pcap");

	writeCapture(path, { serialize(full), serialize(split), third });

	const std::vector<std::string> fields = {
		"rtcp.version",
		"rtcp.padding",
		"rtcp.pt",
		"rtcp.rc",
		"rtcp.sc",
		"rtcp.length",
		"rtcp.senderssrc",
		"rtcp.timestamp.ntp.msw",
		"rtcp.timestamp.ntp.lsw",
		"rtcp.timestamp.rtp",
		"rtcp.sender.packetcount",
		"rtcp.sender.octetcount",
		"rtcp.ssrc.identifier",
		"rtcp.ssrc.fraction",
		"rtcp.ssrc.cum_nr",
		"rtcp.ssrc.ext_high",
		"rtcp.ssrc.jitter",
		"rtcp.ssrc.lsr",
		"rtcp.ssrc.dlsr",
		"rtcp.sdes.type",
		"rtcp.sdes.length",
		"rtcp.sdes.text",
		"rtcp.xr.bt",
		"rtcp.xr.bl",
		"rtcp.xr.timestamp",
		"rtcp.xr.lrr",
		"rtcp.xr.dlrr",
		"rtcp.length_check",
		"_ws.malformed",
		"_ws.expert.message",
	};
	const std::vector<Frame> frames = dissect(path, fields);

	// The file is removed before the assertions below, so a failed ASSERT still leaves no file
	// behind.
	std::filesystem::remove(path);

	// Frame 2's first RR is 4 + 4 + 31 * 24 = 752 bytes, length 187, and the single-block RR is 32
	// bytes, length 7. Frame 3's BYE is 4 + 2 * 4 + 1 + 4 = 17 bytes, padded to 20, length 4.
	ASSERT_EQ(frames.size(), 3u);

	// Builds the 32 RR identifiers the way tshark prints them, comma separated, from 0x44440000 to
	// 0x4444001f.
	std::string splitIdentifiers;

	for (uint32_t i = 0u; i < 32u; ++i)
	{
		char identifier[16];

		// 16 bytes hold a comma, "0x", eight hex digits and the terminator.
		std::snprintf(identifier, sizeof(identifier), "%s0x%08x", i == 0u ? "" : ",", 0x44440000u + i);
		splitIdentifiers += identifier;
	}

	// Lengths are in words minus one. The RR with two blocks is 4 + 4 + 2 * 24 = 56 bytes, length
	// 13. The SDES packet is 4 + 16 + 12 = 32 bytes, length 7: "cname-one" needs 4 + 2 + 9 + 1 =
	// 16 bytes and "c2" needs 9, rounded to 12. The XR is 4 + 4 + 28 + 12 = 48 bytes, length 11,
	// with block lengths 6 and 2.
	const Frame expected[] = {
		{
			{ "rtcp.version", "2,2,2,2,2" },
			{ "rtcp.padding", "0,0,0,0,0" },
			{ "rtcp.pt", "200,200,201,202,207" },
			{ "rtcp.rc", "0,0,2" },
			{ "rtcp.sc", "2" },
			{ "rtcp.length", "6,6,13,7,11" },
			{ "rtcp.senderssrc", "0x11110000,0x22220000,0x00000000,0x00000000" },
			{ "rtcp.timestamp.ntp.msw", "3913056000,3913056000" },
			{ "rtcp.timestamp.ntp.lsw", "2147483648,2147483648" },
			{ "rtcp.timestamp.rtp", "90000,90000" },
			{ "rtcp.sender.packetcount", "10,10" },
			{ "rtcp.sender.octetcount", "12000,12000" },
			// Report blocks, then SDES chunks, then DLRR sub-blocks.
			{ "rtcp.ssrc.identifier",
				"0x44440000,0x44440001,0x11110000,0x22220000,0x11110001,0x22220001" },
			{ "rtcp.ssrc.fraction", "64,64" },
			{ "rtcp.ssrc.cum_nr", "-1,8388607" },
			{ "rtcp.ssrc.ext_high", "131071,131071" },
			{ "rtcp.ssrc.jitter", "90,90" },
			{ "rtcp.ssrc.lsr", "2882343476,2882343476" },
			{ "rtcp.ssrc.dlsr", "65536,65536" },
			// Each CNAME, then the END item that the null octet stands for.
			{ "rtcp.sdes.type", "1,0,1,0" },
			{ "rtcp.sdes.length", "9,2" },
			{ "rtcp.sdes.text", "cname-one,c2" },
			// The DLRR block came with the first consumer, before the producer's RRT.
			{ "rtcp.xr.bt", "5,4" },
			{ "rtcp.xr.bl", "6,2" },
			{ "rtcp.xr.lrr", "98304,98304" },
			{ "rtcp.xr.dlrr", "32768,32768" },
			{ "rtcp.length_check", "1" },
			{ "_ws.malformed", "" },
			{ "_ws.expert.message", "" },
		},
		{
			{ "rtcp.pt", "201,201" },
			{ "rtcp.rc", "31,1" },
			{ "rtcp.length", "187,7" },
			{ "rtcp.senderssrc", "0x00000000,0x00000000" },
			{ "rtcp.ssrc.identifier", splitIdentifiers },
			{ "rtcp.length_check", "1" },
			{ "_ws.malformed", "" },
			{ "_ws.expert.message", "" },
		},
		{
			{ "rtcp.pt", "201,203" },
			{ "rtcp.rc", "1" },
			{ "rtcp.sc", "2" },
			{ "rtcp.length", "7,4" },
			{ "rtcp.ssrc.identifier", "0x44440000,0x11110000,0x22220000" },
			// The BYE reason.
			{ "rtcp.sdes.length", "4" },
			{ "rtcp.sdes.text", "done" },
			{ "rtcp.length_check", "1" },
			{ "_ws.malformed", "" },
			{ "_ws.expert.message", "" },
		},
	};

	// frames.size() was asserted to be 3, the number of entries in `expected`; each frame is
	// checked only on the fields listed for it.
	for (size_t i = 0u; i < frames.size(); ++i)
	{
		for (const auto& [field, value] : expected[i])
		{
			EXPECT_EQ(frames[i].at(field), value) << "frame " << i + 1u << ", " << field;
		}
	}

	// The date format differs between tshark versions; the time of day does not.
	EXPECT_NE(frames[0].at("rtcp.xr.timestamp").find("2024"), std::string::npos);
	// A fraction of 0x40000000 is 0.25 s, so the time of day ends in .250000000.
	EXPECT_NE(frames[0].at("rtcp.xr.timestamp").find("00:00:00.250000000"), std::string::npos);
}

TEST(RtcpWire, IndependentDissectorReadsFeedback)
{
	QUORVEL_REQUIRE_TOOL("tshark");

	// The second constructor argument is what the dissector reads as the media SSRC, as the
	// expected rtcp.mediassrc list shows.
	RTC::RTCP::FeedbackPsPliPacket pli(0u, 0x11110000u);
	RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsFirItem> fir(0u, 0u);
	RTC::RTCP::FeedbackRtpItemsPacket<RTC::RTCP::FeedbackRtpNackItem> nack(0u, 0x22220000u);
	RTC::RTCP::FeedbackRtpItemsPacket<RTC::RTCP::FeedbackRtpTmmbItem<RTC::RTCP::FeedbackRtpTmmbr>>
		tmmbr(0u, 0u);
	auto* tmmbrItem = new RTC::RTCP::FeedbackRtpTmmbItem<RTC::RTCP::FeedbackRtpTmmbr>();
	RTC::RTCP::FeedbackPsRembPacket remb(0u, 0u);
	RTC::RTCP::FeedbackRtpTransportPacket transport(0u, 0x33330000u);

	// The FIR item's sequence number 9 is read back as csn.
	fir.AddItem(new RTC::RTCP::FeedbackPsFirItem(0x11110000u, 9u));
	// Lost numbers are the PID plus, for each set bit, its index plus one: 0x0005 adds 101 and
	// 103, and 0x8000 adds 65535 + 16 = 65551.
	nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(100u, 0x0005u));
	nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(65535u, 0x8000u));
	tmmbrItem->SetSsrc(0x22220000u);
	// 1000000 does not fit the 17-bit mantissa, whose maximum is 131071, so it is halved three
	// times to 125000 with exponent 3.
	tmmbrItem->SetBitrate(1000000u);
	tmmbrItem->SetOverhead(40u);
	tmmbr.AddItem(tmmbrItem);
	// The REMB mantissa has 18 bits, with a maximum of 262143, so 1000000 becomes 250000 with
	// exponent 2.
	remb.SetBitrate(1000000u);
	remb.SetSsrcs({ 0x11110000u, 0x22220000u });
	// A small delta, a gap of 10, a large delta.
	transport.SetFeedbackPacketCount(7u);
	// The reference time of 1000 ms is sent in 64 ms units: 1000 / 64 = 15, which stands for 960
	// ms. The first delta is 1000 - 960 = 40 ms, 160 units of 250 µs, small enough for one byte.
	transport.SetBase(100u, 1000u);
	ASSERT_EQ(
		transport.AddPacket(100u, 1000u, 1292u),
		RTC::RTCP::FeedbackRtpTransportPacket::AddPacketOutcome::ADDED);
	// Sequence 111 leaves 101 to 110 unreceived, so 12 statuses cover 100 to 111. Its delta of 100
	// ms is 400 units, too big for one byte, which makes it a large delta.
	ASSERT_EQ(
		transport.AddPacket(111u, 1100u, 1292u),
		RTC::RTCP::FeedbackRtpTransportPacket::AddPacketOutcome::ADDED);

	Bytes frame;

	// The six packets are concatenated into one datagram, the way a compound would be.
	for (RTC::RTCP::Packet* packet :
			 std::vector<RTC::RTCP::Packet*> { &pli, &fir, &nack, &tmmbr, &remb, &transport })
	{
		const Bytes bytes = serialize(*packet);

		frame.insert(frame.end(), bytes.begin(), bytes.end());
	}

	// The process id in the file name keeps concurrent runs from sharing a capture file.
	const std::filesystem::path path =
		std::filesystem::temp_directory_path() /
		("quorvel-rtcp-feedback-" + std::to_string(::getpid()) + ".pcap");

	writeCapture(path, { frame });

	const std::vector<std::string> fields = {
		"rtcp.pt",
		"rtcp.psfb.fmt",
		"rtcp.rtpfb.fmt",
		"rtcp.length",
		"rtcp.mediassrc",
		"rtcp.psfb.fir.fci.ssrc",
		"rtcp.psfb.fir.fci.csn",
		"rtcp.rtpfb.nack_pid",
		"rtcp.rtpfb.nack_blp",
		"rtcp.rtpfb.tmmbr.fci.ssrc",
		"rtcp.rtpfb.tmmbr.fci.exp",
		"rtcp.rtpfb.tmmbr.fci.mantissa",
		"rtcp.rtpfb.tmmbr.fci.measuredoverhead",
		"rtcp.psfb.remb.fci.number_ssrcs",
		"rtcp.psfb.remb.fci.br_exp",
		"rtcp.psfb.remb.fci.br_mantissa",
		"rtcp.psfb.remb.fci.ssrc",
		"rtcp.rtpfb.transportcc.baseseq",
		"rtcp.rtpfb.transportcc.statuscount",
		"rtcp.rtpfb.transportcc.reftime",
		"rtcp.rtpfb.transportcc.pktcount",
		"rtcp.rtpfb.transportcc.pktchunk",
		"rtcp.rtpfb.transportcc.recv_delta",
		"rtcp.length_check",
		"_ws.malformed",
		"_ws.expert.message",
	};
	const std::vector<Frame> frames = dissect(path, fields);

	// The file is removed before the assertion below, so a failed ASSERT still leaves no file
	// behind.
	std::filesystem::remove(path);

	ASSERT_EQ(frames.size(), 1u);

	// PLI is 12 bytes, length 2. FIR, the NACK with two items and TMMBR each add 8 bytes of FCI,
	// making 20 bytes, length 4. REMB is 12 + 4 + 4 + 8 = 28 bytes, length 6. Transport-cc is 12 +
	// 8 + 6 + 3 = 29 bytes, which reaches 32 for length 7.
	const Frame expected = {
		{ "rtcp.pt", "206,206,205,205,206,205" },
		{ "rtcp.psfb.fmt", "1,4,15" },
		{ "rtcp.rtpfb.fmt", "1,3,15" },
		{ "rtcp.length", "2,4,4,4,6,7" },
		{ "rtcp.mediassrc", "0x11110000,0x00000000,0x22220000,0x00000000,0x00000000,0x33330000" },
		{ "rtcp.psfb.fir.fci.ssrc", "0x11110000" },
		{ "rtcp.psfb.fir.fci.csn", "9" },
		// The dissector lists every lost number, without wrapping at 65535.
		{ "rtcp.rtpfb.nack_pid", "100,101,103,65535,65551" },
		{ "rtcp.rtpfb.nack_blp", "0x0005,0x8000" },
		{ "rtcp.rtpfb.tmmbr.fci.ssrc", "0x22220000" },
		{ "rtcp.rtpfb.tmmbr.fci.exp", "3" },
		{ "rtcp.rtpfb.tmmbr.fci.mantissa", "125000" },
		{ "rtcp.rtpfb.tmmbr.fci.measuredoverhead", "40" },
		{ "rtcp.psfb.remb.fci.number_ssrcs", "2" },
		{ "rtcp.psfb.remb.fci.br_exp", "2" },
		{ "rtcp.psfb.remb.fci.br_mantissa", "250000" },
		{ "rtcp.psfb.remb.fci.ssrc", "0x11110000,0x22220000" },
		{ "rtcp.rtpfb.transportcc.baseseq", "100" },
		{ "rtcp.rtpfb.transportcc.statuscount", "12" },
		{ "rtcp.rtpfb.transportcc.reftime", "15" },
		{ "rtcp.rtpfb.transportcc.pktcount", "7" },
		// Two-bit vector (SD and 6 NR), run of 4 NR, run of 1 LD.
		{ "rtcp.rtpfb.transportcc.pktchunk", "53248,4,16385" },
		// 40 ms and 100 ms in 250 µs units.
		{ "rtcp.rtpfb.transportcc.recv_delta", "0xa0,0x0190" },
		{ "rtcp.length_check", "1" },
		{ "_ws.malformed", "" },
		{ "_ws.expert.message", "" },
	};

	// Only the listed fields are compared against the single frame.
	for (const auto& [field, value] : expected)
	{
		EXPECT_EQ(frames[0].at(field), value) << field;
	}
}
