// A real VP8 capture (tests/fixtures/rtp/vp8-15bit) replayed into a receive
// stream with packets withheld, then repaired through RTX as a sender would
// answer the stream's NACKs.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtp/RtpStreamRecv.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/rtp/StreamHelpers.hpp"
#include "tests/rtc/rtp/codecs/CaptureHelpers.hpp"

namespace
{
	using StreamHelpers::Bytes;

	constexpr uint32_t RtxSsrc { 0x0BADF00Du };
	constexpr uint8_t RtxPayloadType { 97u };

	// One NACK packet from the stream (sender SSRC 0) with one item.
	Bytes nack(uint32_t mediaSsrc, uint16_t pid, uint16_t blp)
	{
		return { 0x81,
						 0xCD,
						 0x00,
						 0x03,
						 0,
						 0,
						 0,
						 0,
						 static_cast<uint8_t>(mediaSsrc >> 24),
						 static_cast<uint8_t>(mediaSsrc >> 16),
						 static_cast<uint8_t>(mediaSsrc >> 8),
						 static_cast<uint8_t>(mediaSsrc),
						 static_cast<uint8_t>(pid >> 8),
						 static_cast<uint8_t>(pid),
						 static_cast<uint8_t>(blp >> 8),
						 static_cast<uint8_t>(blp) };
	}
} // namespace

class RtpStreamRecvReplay : public LoopTest
{
};

TEST_F(RtpStreamRecvReplay, Vp8CaptureRepairedThroughRtx)
{
	TestClock clock;
	const auto capture = CaptureHelpers::ReadCapture("rtp", "vp8-15bit");

	ASSERT_EQ(capture.size(), 12u);

	const uint32_t ssrc = capture[0]->packet->GetSsrc();
	const uint16_t firstSeq = capture[0]->packet->GetSequenceNumber();
	const uint32_t firstTs = capture[0]->packet->GetTimestamp();
	const uint64_t startMs = clock.NowMs();
	const std::set<size_t> withheld { 3u, 4u, 6u };
	std::vector<Bytes> original;

	for (const auto& received : capture)
	{
		original.push_back(received->Contents());
	}

	auto params = StreamHelpers::VideoParams(ssrc, capture[0]->packet->GetPayloadType());

	params.useNack = true;
	params.usePli = true;

	StreamHelpers::RecvRecorder recorder;
	RTC::RTP::RtpStreamRecv stream(&recorder, params, 0u, true);
	auto* nackGenerator = stream.GetNackGenerator();

	stream.SetRtx(RtxPayloadType, RtxSsrc);

	// Each packet arrives at its capture time (90 kHz timestamps).
	for (size_t i = 0; i < capture.size(); ++i)
	{
		if (withheld.contains(i))
		{
			continue;
		}

		auto* packet = capture[i]->packet.get();

		clock.SetMs(startMs + (packet->GetTimestamp() - firstTs) / 90u);
		EXPECT_TRUE(stream.ReceivePacket(packet)) << "packet " << i;
	}

	// The VP8 handler was attached: the capture opens with a key frame.
	EXPECT_TRUE(capture[0]->packet->IsKeyFrame());
	EXPECT_FALSE(capture[1]->packet->IsKeyFrame());

	// Each gap asked for as soon as the packet after it arrived.
	EXPECT_EQ(
		recorder.rtcp,
		(std::vector<Bytes> { nack(ssrc, firstSeq + 3u, 0x0001), nack(ssrc, firstSeq + 6u, 0x0000) }));

	// A timer run well past one RTT asks for all three again.
	clock.Fire(nackGenerator->GetTimer(), nackGenerator);
	ASSERT_EQ(recorder.rtcp.size(), 3u);
	EXPECT_EQ(recorder.rtcp[2], nack(ssrc, firstSeq + 3u, 0x0005));

	uint16_t rtxSeq { 5000u };

	// The sender answers with RTX built from its stored copies.
	auto retransmit = [&](size_t index)
	{
		CaptureHelpers::Received copy;

		copy.buffer = original[index];
		copy.buffer.resize(original[index].size() + 64u);
		copy.packet.reset(
			RTC::RTP::Packet::Parse(copy.buffer.data(), original[index].size(), copy.buffer.size()));
		copy.packet->RtxEncode(RtxPayloadType, RtxSsrc, rtxSeq++);

		const bool repaired = stream.ReceiveRtxPacket(copy.packet.get());

		// Decoded in place back to the media packet, bytes and all.
		EXPECT_EQ(copy.Contents(), original[index]);

		return repaired;
	};

	EXPECT_TRUE(retransmit(3u));
	EXPECT_TRUE(retransmit(4u));

	// Only the one still missing is asked for once an RTT has passed.
	clock.AdvanceMs(100u);
	clock.Fire(nackGenerator->GetTimer(), nackGenerator);
	ASSERT_EQ(recorder.rtcp.size(), 4u);
	EXPECT_EQ(recorder.rtcp[3], nack(ssrc, firstSeq + 6u, 0x0000));

	EXPECT_TRUE(retransmit(6u));

	// Nothing left to ask: the timer finds an empty list and stops.
	clock.AdvanceMs(1000u);
	clock.Fire(nackGenerator->GetTimer(), nackGenerator);
	EXPECT_EQ(recorder.rtcp.size(), 4u);
	EXPECT_FALSE(nackGenerator->IsTimerActive());
	EXPECT_EQ(nackGenerator->GetNackListLength(), 0u);

	// A second copy repairs nothing more.
	EXPECT_FALSE(retransmit(3u));

	EXPECT_EQ(stream.GetPacketsRetransmitted(), 4u);
	EXPECT_EQ(stream.GetPacketsRepaired(), 3u);
	EXPECT_EQ(stream.GetNackCount(), 4u);
	EXPECT_EQ(stream.GetNackPacketCount(), 7u);
	EXPECT_EQ(stream.GetRtxStream()->GetPacketsCount(), 4u);
	// Media and repaired packets per layer; the duplicate is not counted.
	EXPECT_EQ(stream.GetPacketCount(), 12u);

	// The media SSRC's report counts what arrived on it.
	const std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream.GetRtcpReceiverReport());

	EXPECT_EQ(report->GetTotalLost(), 3);
	EXPECT_EQ(report->GetLastSeq(), firstSeq + 11u);
	EXPECT_EQ(stream.GetPliCount(), 0u);
}
