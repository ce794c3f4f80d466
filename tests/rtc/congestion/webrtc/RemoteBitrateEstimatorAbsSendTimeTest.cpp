/*
 * Exercises the receive-side delay-based estimator and two of its parts. OveruseDetector turns an
 * offset and a delta count into normal, overusing or underusing against a threshold, which adapts
 * only in the WebRTC-AdaptiveBweThreshold experiment. OveruseEstimator follows the offset as
 * arrival gaps outgrow send gaps. The last test feeds RTP packets carrying 24-bit abs-send-time
 * values through Feed, which moves the shared TestClock to each arrival before calling
 * IncomingPacket. It reads the results both through RecordingObserver and through LatestEstimate.
 */
#include "rtc/congestion/webrtc/RemoteBitrateEstimatorAbsSendTime.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/webrtc/OveruseDetector.hpp"
#include "rtc/congestion/webrtc/OveruseEstimator.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/rtc/congestion/FieldTrialGuard.hpp"
#include "tests/rtc/congestion/KeyValueTable.hpp"
#include "tests/rtc/congestion/ServerHelpers.hpp"

using ServerHelpers::RtpPacket;
using webrtc::BandwidthUsage;

namespace
{
	struct Estimate
	{
		std::vector<uint32_t> ssrcs;
		uint32_t bitrate;
	};

	// Keeps every estimate handed to the observer, in call order, so the last one can be compared
	// with LatestEstimate.
	class RecordingObserver : public webrtc::RemoteBitrateObserver
	{
	public:
		void OnRembServerAvailableBitrate(
			const webrtc::RemoteBitrateEstimator* /*estimator*/, const std::vector<uint32_t>& ssrcs,
			uint32_t bitrate) override
		{
			this->estimates.push_back({ ssrcs, bitrate });
		}

		std::vector<Estimate> estimates;
	};

	constexpr uint64_t StartMs { 500000u };

	void Feed(
		webrtc::RemoteBitrateEstimatorAbsSendTime& estimator, TestClock& clock, uint64_t sentMs,
		uint64_t arrivalMs, uint32_t ssrc, size_t payload = 1000u)
	{
		// The same send time is encoded twice: into the packet's header and as the value passed
		// alongside it.
		const auto packet = RtpPacket::WithAbsSendTime(RtpPacket::AbsSendTimeOf(sentMs), ssrc, payload);

		// The clock is moved to the arrival first, so it agrees with the arrival time passed to
		// IncomingPacket.
		clock.SetMs(arrivalMs);
		estimator.IncomingPacket(
			static_cast<int64_t>(arrivalMs), payload, *packet.Get(), RtpPacket::AbsSendTimeOf(sentMs));
	}
} // namespace

TEST(CongestionOveruseDetector, AdaptiveThresholdOnlyInTheExperiment)
{
	const KeyValueTable inExperiment;
	const KeyValueTable disabled { { "WebRTC-AdaptiveBweThreshold", "Disabled" } };
	webrtc::OveruseDetector adaptive(&inExperiment);
	webrtc::OveruseDetector fixed(&disabled);

	// Fewer than two deltas: always normal, nothing changes.
	EXPECT_EQ(adaptive.Detect(100.0, 5.0, 1, 1000), BandwidthUsage::kBwNormal);

	// A small trend lowers the threshold by k_down per elapsed ms.
	for (auto* detector : { &adaptive, &fixed })
	{
		// Both detectors get the same two calls. The first, at 1,000 ms, records the time; the
		// second, 10 ms later, moves the adaptive threshold towards 10 × 0.1 = 1 by 0.039 per ms,
		// as the expected value below shows.
		detector->Detect(0.1, 5.0, 10, 1000);
		detector->Detect(0.1, 5.0, 10, 1010);
	}

	EXPECT_NEAR(adaptive.threshold(), 12.5 + 0.039 * (1.0 - 12.5) * 10.0, 1e-9);
	EXPECT_EQ(fixed.threshold(), 12.5);

	// Over the threshold: overuse after 10 ms over it in the experiment, 100 ms
	// outside it.
	const KeyValueTable tuned { { "WebRTC-AdaptiveBweThreshold", "Enabled-0.01,0.02" } };

	// The tuned trial sets its own coefficients and still reaches overuse after 10 ms.
	for (const auto& [config, overuseAfterMs] :
			 { std::pair { &inExperiment, 10.0 }, std::pair { &disabled, 100.0 },
				 std::pair { &tuned, 10.0 } })
	{
		webrtc::OveruseDetector detector(config);
		double overusingFor { 0.0 };
		int64_t now { 1000 };

		// 60 × 0.5 = 30 > 12.5, 5 ms per delta.
		while (detector.Detect(0.5, 5.0, 60, now) != BandwidthUsage::kBwOverusing)
		{
			// Counts the time spent over the threshold in 5 ms steps until overuse is reported;
			// the assertion stops a detector that never reports it.
			overusingFor += 5.0;
			now += 5;
			ASSERT_LT(overusingFor, 1000.0);
		}

		// The first delta counts half.
		EXPECT_GT(overusingFor + 2.5, overuseAfterMs);
		EXPECT_LE(overusingFor - 2.5, overuseAfterMs);
	}

	// Far under: underusing.
	webrtc::OveruseDetector detector(&disabled);

	// -1.0 × 60 = -60, far below -12.5.
	EXPECT_EQ(detector.Detect(-1.0, 5.0, 60, 1000), BandwidthUsage::kBwUnderusing);
}

TEST(CongestionOveruseEstimator, OffsetFollowsAGrowingDelay)
{
	webrtc::OveruseEstimator estimator { webrtc::OverUseDetectorOptions() };

	// Each group arrives 5 ms later than it was sent after the previous one: the
	// offset keeps climbing towards that.
	double previous { 0.0 };

	for (int i = 0; i < 50; ++i)
	{
		// Arrival gap of 10 ms against a send gap of 5 ms, with no size change.
		estimator.Update(10, 5.0, 0, BandwidthUsage::kBwNormal, 1000 + 10 * i);
		EXPECT_GT(estimator.offset(), previous);
		previous = estimator.offset();
	}

	EXPECT_EQ(estimator.num_of_deltas(), 50u);
	EXPECT_GT(estimator.offset(), 0.5);
	EXPECT_LT(estimator.offset(), 5.0);

	webrtc::OveruseEstimator steady { webrtc::OverUseDetectorOptions() };

	for (int i = 0; i < 50; ++i)
	{
		// Equal gaps, so the offset stays close to 0.
		steady.Update(5, 5.0, 0, BandwidthUsage::kBwNormal, 1000 + 5 * i);
	}

	EXPECT_NEAR(steady.offset(), 0.0, 0.01);
}

TEST(CongestionRemoteBitrateEstimatorAbsSendTime, StreamsAndRefusedTimes)
{
	// The trial stays set for the guard's lifetime, which is the whole test.
	const FieldTrialGuard trials("WebRTC-Bwe-AlrLimitedBackoff/Enabled/");
	TestClock clock(StartMs);
	RecordingObserver observer;
	webrtc::RemoteBitrateEstimatorAbsSendTime estimator(&observer);
	std::vector<uint32_t> ssrcs;
	uint32_t bitrate { 0u };

	EXPECT_FALSE(estimator.LatestEstimate(&ssrcs, &bitrate));

	{
		CapturedLog log(LogLevel::ERROR, &Settings::LogTags::bwe);
		const auto packet = RtpPacket::WithAbsSendTime(0u, 1u, 1000u);

		// 1 << 24 needs 25 bits and lies outside the 24-bit field, so the packet is refused with
		// an error.
		estimator.IncomingPacket(static_cast<int64_t>(StartMs), 1000u, *packet.Get(), 1u << 24);

		EXPECT_EQ(
			log.sink.lines,
			std::vector<std::string> { "Ewebrtc::RemoteBitrateEstimatorAbsSendTime::IncomingPacketInfo() "
																 "| invalid sendTime24bits value" });
	}

	// Probes of two streams: 4 Mbps.
	for (uint64_t i = 0u; i < 10u; ++i)
	{
		// Ten 1,000-byte packets, 2 ms apart on both sides and alternating between 0xB0 and 0xA0:
		// 1,000 bytes every 2 ms.
		Feed(estimator, clock, StartMs + 2u * i, StartMs + 2u * i, i % 2u == 0u ? 0xB0u : 0xA0u);
	}

	ASSERT_FALSE(observer.estimates.empty());
	// The ssrcs come back sorted, 0xA0 first, even though 0xB0 arrived first.
	EXPECT_EQ(observer.estimates.back().ssrcs, (std::vector<uint32_t> { 0xA0u, 0xB0u }));
	ASSERT_TRUE(estimator.LatestEstimate(&ssrcs, &bitrate));
	EXPECT_EQ(ssrcs, (std::vector<uint32_t> { 0xA0u, 0xB0u }));
	EXPECT_EQ(bitrate, observer.estimates.back().bitrate);

	// A probe below the estimate never lowers it.
	const uint32_t before = bitrate;

	for (uint64_t i = 0u; i < 10u; ++i)
	{
		// 1,000 bytes every 20 ms on one stream, which is 400 kbps.
		Feed(estimator, clock, StartMs + 100u + 20u * i, StartMs + 100u + 20u * i, 0xA0u);
	}

	ASSERT_TRUE(estimator.LatestEstimate(&ssrcs, &bitrate));
	EXPECT_GE(bitrate, before);

	// 0xB0 has been silent for more than 2 s.
	Feed(estimator, clock, StartMs + 2100u, StartMs + 2100u, 0xA0u);
	// 0xB0's last packet arrived at +16 ms, 2,084 ms before this one at +2,100; 0xA0's last one
	// was at +280.
	ASSERT_TRUE(estimator.LatestEstimate(&ssrcs, &bitrate));
	EXPECT_EQ(ssrcs, std::vector<uint32_t> { 0xA0u });

	estimator.RemoveStream(0xA0u);
	// With no stream left an estimate is still reported, for no ssrcs at 0 bps.
	ASSERT_TRUE(estimator.LatestEstimate(&ssrcs, &bitrate));
	EXPECT_TRUE(ssrcs.empty());
	EXPECT_EQ(bitrate, 0u);
}
