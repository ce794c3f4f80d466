/*
 * Checks the views that TransportPacketsFeedback derives from its packet list, and the defaults
 * and rates of PacedPacketInfo and PacingBudget. Result builds a PacketResult from a sequence
 * number, a send time and a receive time. Sequence reduces any view to its sequence numbers, so
 * that each view's membership and order can be compared as a plain list.
 */
#include "rtc/congestion/webrtc/NetworkTypes.hpp"

#include <vector>

#include <gtest/gtest.h>

using webrtc::PacketResult;
using webrtc::Timestamp;
using webrtc::TransportPacketsFeedback;

namespace
{
	PacketResult Result(int64_t seq, Timestamp sendTime, Timestamp receiveTime)
	{
		PacketResult result;

		result.sent_packet.sequence_number = seq;
		result.sent_packet.send_time = sendTime;
		result.receive_time = receiveTime;

		return result;
	}

	std::vector<int64_t> Sequence(const std::vector<PacketResult>& results)
	{
		std::vector<int64_t> numbers;

		for (const auto& result : results)
		{
			numbers.push_back(result.sent_packet.sequence_number);
		}

		return numbers;
	}
} // namespace

TEST(CongestionNetworkTypes, FeedbackViews)
{
	TransportPacketsFeedback feedback;
	const Timestamp lost = Timestamp::PlusInfinity();

	feedback.packet_feedbacks = {
		Result(1, Timestamp::Millis(10), Timestamp::Millis(50)),
		Result(2, Timestamp::Millis(11), lost),
		Result(3, Timestamp::Millis(12), Timestamp::Millis(40)),
		// Same receive time as 5: send time decides; same send time: number.
		Result(4, Timestamp::Millis(14), Timestamp::Millis(45)),
		Result(5, Timestamp::Millis(13), Timestamp::Millis(45)),
		Result(7, Timestamp::Millis(13), Timestamp::Millis(45)),
		Result(6, Timestamp::Millis(13), Timestamp::Millis(45)),
		// Neither received nor lost.
		Result(8, Timestamp::Millis(15), Timestamp::MinusInfinity()),
	};

	// The received view keeps the input order. It drops 2, whose receive time is PlusInfinity, and
	// 8, whose receive time is MinusInfinity.
	EXPECT_EQ(Sequence(feedback.ReceivedWithSendInfo()), (std::vector<int64_t> { 1, 3, 4, 5, 7, 6 }));
	// Only a PlusInfinity receive time counts as lost, so 8 appears in neither view.
	EXPECT_EQ(Sequence(feedback.LostWithSendInfo()), (std::vector<int64_t> { 2 }));
	EXPECT_EQ(
		Sequence(feedback.PacketsWithFeedback()), (std::vector<int64_t> { 1, 2, 3, 4, 5, 7, 6, 8 }));
	// 3 comes first at 40 ms and 1 last at 50 ms. Among the four at 45 ms, 5, 6 and 7 (sent at 13
	// ms) precede 4 (sent at 14 ms), and 5, 6, 7 follow their sequence numbers rather than the
	// input order.
	EXPECT_EQ(Sequence(feedback.SortedByReceiveTime()), (std::vector<int64_t> { 3, 5, 6, 7, 4, 1 }));

	TransportPacketsFeedback allLost;

	allLost.packet_feedbacks = { Result(1, Timestamp::Millis(1), lost),
															 Result(2, Timestamp::Millis(2), lost) };

	EXPECT_TRUE(allLost.ReceivedWithSendInfo().empty());
	EXPECT_TRUE(allLost.SortedByReceiveTime().empty());
	EXPECT_EQ(allLost.PacketsWithFeedback().size(), 2u);
}

TEST(CongestionNetworkTypes, PacedPacketInfoDefaultsAndPacingRates)
{
	const webrtc::PacedPacketInfo notAProbe;
	// Building with these three values still leaves send_bitrate_bps at -1.
	const webrtc::PacedPacketInfo probe(3, 5, 1000);

	EXPECT_EQ(notAProbe.send_bitrate_bps, -1);
	EXPECT_EQ(notAProbe.probe_cluster_id, webrtc::PacedPacketInfo::kNotAProbe);
	EXPECT_EQ(probe.send_bitrate_bps, -1);
	EXPECT_NE(probe, notAProbe);
	EXPECT_EQ(probe, webrtc::PacedPacketInfo(3, 5, 1000));

	webrtc::PacingBudget budget;

	budget.data_window = webrtc::DataSize::Bytes(125000);
	budget.pad_window = webrtc::DataSize::Bytes(1250);

	// A 125,000-byte window is 1,000,000 bits, reported as 1,000,000 bps; the 1,250-byte padding
	// window likewise gives 10,000 bps.
	EXPECT_EQ(budget.data_rate().bps(), 1000000);
	EXPECT_EQ(budget.pad_rate().bps(), 10000);
}
