/*
 * Drives ProbeController through its probing states and checks the probe clusters it returns by
 * rate, id and time. SetBitrates sends start probes, which are awaited until Process times them
 * out or SetEstimatedBitrate asks for further probes. They are held back while
 * OnNetworkAvailability reports the network down. Later tests cover a raised maximum, recovery
 * probes after a large drop through RequestProbe, allocation and periodic ALR probes, trial
 * settings read from a KeyValueTable, and Reset. Probe ids keep counting up across all of these,
 * Reset included.
 */
#include "rtc/congestion/webrtc/ProbeController.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"
#include "tests/rtc/congestion/KeyValueTable.hpp"

using webrtc::ProbeClusterConfig;
using webrtc::ProbeController;
using State = webrtc::ProbeController::State;

namespace
{
	// Reduces the returned clusters to their target rates in bps, in the order given, so a whole
	// probe set can be compared in one expectation.
	std::vector<int64_t> Rates(const std::vector<ProbeClusterConfig>& probes)
	{
		std::vector<int64_t> rates;

		for (const auto& probe : probes)
		{
			rates.push_back(probe.target_data_rate.bps());
		}

		return rates;
	}

	// A controller whose start probes went out and timed out: probing complete
	// at an estimate of `estimate` bps.
	void Complete(ProbeController& controller, int64_t estimate, int64_t max, int64_t nowMs)
	{
		// Starts at 300 kbps; Process 1,001 ms later times the start probes out, by the rule
		// WaitingTimesOutAfterOneSecond checks, and the estimate is set after that. When max caps
		// the start probes, as with 1,000,000, the state is already complete before Process runs.
		controller.SetBitrates(100000, 300000, max, nowMs);
		controller.Process(nowMs + 1001);
		controller.SetEstimatedBitrate(estimate, nowMs + 1001);
		ASSERT_EQ(controller.GetState(), State::kProbingComplete);
	}
} // namespace

TEST(CongestionProbeController, ExponentialStartWithoutMaximum)
{
	const KeyValueTable config;
	ProbeController controller(&config);

	// A 300 kbps start rate gives probes at 3× and 6×: 900,000 and 1,800,000 bps.
	const auto probes = controller.SetBitrates(100000, 300000, -1, 1000);

	ASSERT_EQ(probes.size(), 2u);
	EXPECT_EQ(Rates(probes), (std::vector<int64_t> { 900000, 1800000 }));
	EXPECT_EQ(probes[0].id, 1);
	EXPECT_EQ(probes[1].id, 2);

	for (const auto& probe : probes)
	{
		EXPECT_EQ(probe.at_time.ms(), 1000);
		EXPECT_EQ(probe.target_duration.ms(), 15);
		EXPECT_EQ(probe.target_probe_count, 5);
	}

	EXPECT_EQ(controller.GetState(), State::kWaitingForProbingResult);
	// The threshold is 70 % of the highest start probe: 0.7 × 1,800,000 = 1,260,000.
	EXPECT_EQ(controller.GetMinBitrateToProbeFurther(), 1260000);

	// Exactly the threshold does not probe further; above it probes at twice
	// the estimate.
	EXPECT_TRUE(controller.SetEstimatedBitrate(1260000, 1100).empty());

	const auto further = controller.SetEstimatedBitrate(1260001, 1200);

	// Twice 1,260,001 is 2,520,002, and id 3 follows the two start probes.
	EXPECT_EQ(Rates(further), std::vector<int64_t> { 2520002 });
	EXPECT_EQ(further[0].id, 3);
	// The new threshold is 70 % of the further probe: 0.7 × 2,520,002 = 1,764,001.4, kept as
	// 1,764,001.
	EXPECT_EQ(controller.GetMinBitrateToProbeFurther(), 1764001);
}

TEST(CongestionProbeController, ExponentialStartCappedByTheMaximum)
{
	const KeyValueTable config;
	ProbeController controller(&config);

	const auto probes = controller.SetBitrates(100000, 300000, 1000000, 1000);

	// 6 × 300 kbps would be 1.8 Mbps, so the second probe is cut to the maximum, and probing is
	// complete at once.
	EXPECT_EQ(Rates(probes), (std::vector<int64_t> { 900000, 1000000 }));
	EXPECT_EQ(controller.GetState(), State::kProbingComplete);
	// No further probe, because probing is already complete, even though 950,000 is above 70 % of
	// 1,000,000.
	EXPECT_TRUE(controller.SetEstimatedBitrate(950000, 1100).empty());
}

TEST(CongestionProbeController, WaitingTimesOutAfterOneSecond)
{
	const KeyValueTable config;
	ProbeController controller(&config);

	controller.SetBitrates(100000, 300000, -1, 1000);

	// Waiting began at 1,000 ms, so 2,000 ms is exactly 1 s and the controller is still waiting;
	// the timeout needs more than 1 s.
	EXPECT_TRUE(controller.Process(2000).empty());
	EXPECT_EQ(controller.GetState(), State::kWaitingForProbingResult);

	const CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);

	controller.Process(2001);
	EXPECT_EQ(controller.GetState(), State::kProbingComplete);
	EXPECT_EQ(
		log.sink.lines, std::vector<std::string> {
											"Wwebrtc::ProbeController::Process() | kWaitingForProbingResult: timeout" });
}

TEST(CongestionProbeController, NoStartProbesWhileTheNetworkIsDown)
{
	const KeyValueTable config;
	ProbeController controller(&config);

	webrtc::NetworkAvailability down;

	down.at_time = webrtc::Timestamp::Millis(500);
	EXPECT_TRUE(controller.OnNetworkAvailability(down).empty());
	// While the network is down the start rate is taken but no probes go out; they are sent when
	// the network comes up, timed at that moment.
	EXPECT_TRUE(controller.SetBitrates(100000, 300000, -1, 1000).empty());

	webrtc::NetworkAvailability up;

	up.at_time = webrtc::Timestamp::Millis(2000);
	up.network_available = true;

	const auto probes = controller.OnNetworkAvailability(up);

	EXPECT_EQ(Rates(probes), (std::vector<int64_t> { 900000, 1800000 }));
	EXPECT_EQ(probes[0].at_time.ms(), 2000);

	// Going down while waiting ends the probing.
	EXPECT_TRUE(controller.OnNetworkAvailability(down).empty());
	EXPECT_EQ(controller.GetState(), State::kProbingComplete);
	// Ending the probing this way also clears the threshold for further probes to 0.
	EXPECT_EQ(controller.GetMinBitrateToProbeFurther(), 0);
}

TEST(CongestionProbeController, RaisedMaximumProbesOnce)
{
	const KeyValueTable config;
	ProbeController controller(&config);

	Complete(controller, 500000, 1000000, 1000);

	// Raising the maximum from 1,000,000 to 2,000,000 after probing is complete gives one probe at
	// the new maximum and does not return to waiting.
	EXPECT_EQ(
		Rates(controller.SetBitrates(100000, -1, 2000000, 3000)), std::vector<int64_t> { 2000000 });
	EXPECT_EQ(controller.GetState(), State::kProbingComplete);
	// The same maximum again does not probe.
	EXPECT_TRUE(controller.SetBitrates(100000, -1, 2000000, 4000).empty());
}

TEST(CongestionProbeController, LargeDropBoundaryAndRecoveryProbe)
{
	const struct
	{
		int64_t newEstimate;
		bool largeDrop;
	} cases[] = { { 659999, true }, { 660000, false } };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.newEstimate);

		const KeyValueTable config;
		ProbeController controller(&config);

		// Estimate 1,000,000 with no maximum; the ALR start at 1,500 ms lets the recovery probe
		// through.
		Complete(controller, 1000000, -1, 1000);
		controller.SetAlrStartTimeMs(1500);
		// The boundary is 66 % of the 1,000,000 before the drop: 659,999 counts as a large drop
		// and 660,000 does not. The probe is 0.85 × 1,000,000 = 850,000.
		controller.SetEstimatedBitrate(c.newEstimate, 10000);

		// A drop probes at 85 % of the rate before it when the estimate is
		// below 95 % of that.
		const auto probes = controller.RequestProbe(10000);

		EXPECT_EQ(
			Rates(probes), c.largeDrop ? std::vector<int64_t> { 850000 } : std::vector<int64_t> {});
	}
}

TEST(CongestionProbeController, RecoveryProbeWindows)
{
	const struct
	{
		const char* name;
		int64_t dropAtMs;
		int64_t requestAtMs;
		bool probes;
	} cases[] = {
		// The drop must be under 5 s old, the previous recovery probe (here the
		// last reset, never) over 5 s old.
		{ "drop 4999 ms ago", 10000, 14999, true },
		{ "drop 5000 ms ago", 10000, 15000, false },
		{ "5000 ms since the last drop probe", 5000, 5000, false },
		{ "5001 ms since the last drop probe", 5001, 5001, true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const KeyValueTable config;
		ProbeController controller(&config);

		// Reset at 0: no drop probe before 5001 ms.
		controller.Reset(0);
		// Start rate 1 Mbps, waiting from 0 ms; Process at 1,001 times the wait out, so the
		// estimate is 1 Mbps before it drops to 500 kbps.
		controller.SetBitrates(100000, 1000000, -1, 0);
		controller.Process(1001);
		controller.SetEstimatedBitrate(1000000, 1001);
		controller.SetAlrStartTimeMs(1500);
		controller.SetEstimatedBitrate(500000, c.dropAtMs);

		EXPECT_EQ(!controller.RequestProbe(c.requestAtMs).empty(), c.probes);
	}
}

TEST(CongestionProbeController, RecoveryProbeNeedsAlrOrRapidRecovery)
{
	{
		const KeyValueTable config;
		ProbeController controller(&config);

		Complete(controller, 1000000, -1, 1000);
		// No ALR has started, so the drop alone gives no recovery probe.
		controller.SetEstimatedBitrate(500000, 10000);
		EXPECT_TRUE(controller.RequestProbe(10000).empty());

		// An ALR that ended under 3 s ago counts.
		controller.SetAlrEndedTimeMs(7001);
		// 10,000 − 7,001 = 2,999 ms, just under 3 s.
		EXPECT_FALSE(controller.RequestProbe(10000).empty());
	}
	{
		// The rapid recovery trial gives the probe without any ALR and logs the drop as a warning.
		const KeyValueTable config { { "WebRTC-BweRapidRecoveryExperiment", "Enabled" } };
		ProbeController controller(&config);

		Complete(controller, 1000000, -1, 1000);
		controller.SetEstimatedBitrate(500000, 10000);

		const CapturedLog log(LogLevel::WARN, &Settings::LogTags::bwe);

		EXPECT_EQ(Rates(controller.RequestProbe(10000)), std::vector<int64_t> { 850000 });
		EXPECT_EQ(
			log.sink.lines,
			std::vector<std::string> {
				"Wwebrtc::ProbeController::RequestProbe() | detected big bandwidth drop, start probing" });
	}
}

TEST(CongestionProbeController, AllocationProbesAndTheirCap)
{
	const KeyValueTable config;
	ProbeController controller(&config);

	// Estimate 300 kbps, with no maximum.
	Complete(controller, 300000, -1, 1000);

	// At or below the estimate: no probe.
	EXPECT_TRUE(controller.OnMaxTotalAllocatedBitrate(300000, 3000).empty());

	// 400 kbps allocated: probes at 1× and 2×, and no probe above 2× the
	// allocation.
	EXPECT_EQ(
		Rates(controller.OnMaxTotalAllocatedBitrate(400000, 3000)),
		(std::vector<int64_t> { 400000, 800000 }));
	// The same allocation 100 ms later gives nothing; only a change probes.
	EXPECT_TRUE(controller.OnMaxTotalAllocatedBitrate(400000, 3100).empty());

	controller.EnablePeriodicAlrProbing(true);
	controller.SetAlrStartTimeMs(3000);

	// ALR probes every 5 s at twice the estimate, capped at 800 kbps.
	EXPECT_TRUE(controller.Process(7999).empty());
	// The ALR probe comes 5,000 ms after 3,000, at 2 × 300,000 = 600,000.
	EXPECT_EQ(Rates(controller.Process(8000)), std::vector<int64_t> { 600000 });

	controller.SetEstimatedBitrate(700000, 8500);
	controller.Process(9600);
	EXPECT_TRUE(controller.Process(13499).empty());
	// This probe comes 5,000 ms after the 8,500 ms estimate update, not after the 8,000 ms probe,
	// and Process(9600) before it ends any wait still open. Twice 700,000 would be 1.4 Mbps, so it
	// is cut to 2 × the 400,000 allocation.
	EXPECT_EQ(Rates(controller.Process(13500)), std::vector<int64_t> { 800000 });
	EXPECT_EQ(controller.GetState(), State::kProbingComplete);
}

TEST(CongestionProbeController, TrialsChangeTheProbes)
{
	const struct
	{
		const char* name;
		KeyValueTable config;
		std::vector<int64_t> start;
		std::vector<int64_t> allocation;
	} cases[] = {
		{ "initial probing",
			{ { "WebRTC-Bwe-InitialProbing", "p1:2,p2" } },
			{ 600000 },
			{ 400000, 800000 } },
		{ "configuration then initial probing",
			{ { "WebRTC-Bwe-ProbingConfiguration", "p1:4,alloc_p2" },
				{ "WebRTC-Bwe-InitialProbing", "p1:5" } },
			{ 1500000, 1800000 },
			{ 400000 } },
		{ "allocation probing off",
			{ { "WebRTC-Bwe-AllocationProbing", "alloc_p1" } },
			{ 900000, 1800000 },
			{} },
		{ "uncapped probing",
			{ { "WebRTC-BweCappedProbing", "Disabled" },
				{ "WebRTC-Bwe-AllocationProbing", "alloc_p2:3" } },
			{ 900000, 1800000 },
			{ 400000, 1200000 } },
	};

	// A key without a value turns that probe off: p2 drops the second start probe, alloc_p2 drops
	// the second allocation probe, and alloc_p1 drops both. InitialProbing overrides the p1 of
	// ProbingConfiguration, giving 5 × 300,000 = 1,500,000. With capped probing disabled,
	// alloc_p2:3 gives 3 × 400,000 = 1,200,000, above the usual 2× cap.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		ProbeController controller(&c.config);

		EXPECT_EQ(Rates(controller.SetBitrates(100000, 300000, -1, 1000)), c.start);
		// Ends the wait for the start probes and settles the estimate at 300 kbps before the 400
		// kbps allocation.
		controller.Process(2001);
		controller.SetEstimatedBitrate(300000, 2001);
		EXPECT_EQ(Rates(controller.OnMaxTotalAllocatedBitrate(400000, 3000)), c.allocation);
	}
}

TEST(CongestionProbeController, AllocationProbesOnlyInAlrWhenAsked)
{
	const KeyValueTable config { { "WebRTC-BweAllocProbingOnlyInAlr", "Enabled" } };
	ProbeController controller(&config);

	Complete(controller, 300000, -1, 1000);
	// Outside ALR the 400 kbps allocation gives nothing; once ALR has started, a new allocation
	// probes.
	EXPECT_TRUE(controller.OnMaxTotalAllocatedBitrate(400000, 3000).empty());

	controller.SetAlrStartTimeMs(3000);
	EXPECT_FALSE(controller.OnMaxTotalAllocatedBitrate(500000, 3100).empty());
}

TEST(CongestionProbeController, ResetStartsOverButKeepsTheIds)
{
	const KeyValueTable config;
	ProbeController controller(&config);

	controller.SetBitrates(100000, 300000, -1, 1000);
	// Reset clears the state and the estimate but not the id counter, so the next start probes are
	// numbered from 3.
	controller.Reset(5000);

	EXPECT_EQ(controller.GetState(), State::kInit);
	EXPECT_EQ(controller.GetEstimatedBitrate(), 0);

	const auto probes = controller.SetBitrates(100000, 500000, -1, 6000);

	ASSERT_EQ(probes.size(), 2u);
	EXPECT_EQ(probes[0].id, 3);
}
