// The outgoing bandwidth estimate of a worker on a shaped network: in a
// private network namespace whose loopback a token bucket (`tc ... tbf`)
// limits below the top encoding of a simulcast consumer, the transport-cc
// feedback of the receiving router brings the consumer down to an encoding
// that fits; lifting the limit brings it back up. The producer is fed through
// the channel, so only the consumer's traffic crosses the shaped link.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/OutsideTool.hpp"
#include "tests/rtc/routing/SimulcastBweHarness.hpp"

namespace TransportBandwidthRealPeer
{
	// Moves the calling thread (and the processes it starts from then on) into
	// a network namespace of its own with the loopback up, and back out at the
	// end.
	class PrivateNetwork
	{
	public:
		PrivateNetwork() : original(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC))
		{
			this->entered = this->original >= 0 && unshare(CLONE_NEWNET) == 0 &&
											std::system("ip link set lo up") == 0;
		}
		~PrivateNetwork()
		{
			if (this->original < 0)
			{
				return;
			}

			EXPECT_EQ(setns(this->original, CLONE_NEWNET), 0);
			close(this->original);
		}
		PrivateNetwork(const PrivateNetwork&) = delete;
		PrivateNetwork& operator=(const PrivateNetwork&) = delete;

		bool Entered() const { return this->entered; }

		// A token bucket on the loopback: `rate` as tc reads it ("800kbit"), a
		// burst of a dozen packets and at most 50 ms of queue.
		static bool Limit(const std::string& rate)
		{
			return std::system(
							 ("tc qdisc replace dev lo root tbf rate " + rate + " burst 16kb latency 50ms").c_str()) ==
						 0;
		}

		static bool Lift() { return std::system("tc qdisc del dev lo root") == 0; }

	private:
		int original;
		bool entered { false };
	};
} // namespace TransportBandwidthRealPeer

using TransportBandwidthRealPeer::PrivateNetwork;

// Encodings of 100 kbps, 300 kbps and 1.2 Mbps under an initial estimate of
// 1.5 Mbps; the link is limited to 600 kbps, where only the two lower ones
// fit. The fall comes within seconds of sending, before a downgrade holds back
// upgrades (10 s). After the lift, a sender that uses much less than its
// estimate probes for more, and the estimate comes back.
TEST(TransportBandwidthRealPeer, ShapedLinkMovesSimulcastConsumerToAFittingLayerAndBack)
{
	QUORVEL_REQUIRE_TOOL("ip");
	QUORVEL_REQUIRE_TOOL("tc");

	PrivateNetwork network;

	if (!network.Entered())
	{
		if (OutsideTool::Required())
		{
			FAIL() << "no private network namespace (needs CAP_SYS_ADMIN)";
		}

		GTEST_SKIP() << "no private network namespace (needs CAP_SYS_ADMIN)";
	}

	SimulcastBweHarness harness({ 100000u, 300000u, 1200000u });

	harness.SetUp();

	// The estimate, which the receiving router's feedback keeps, has room for
	// the top encoding, and the consumer sends it.
	ASSERT_TRUE(harness.AwaitAvailableOutgoingBitrateAbove(1300000u, std::chrono::milliseconds(8000)))
		<< "available: " << harness.AvailableOutgoingBitrate();
	ASSERT_TRUE(harness.AwaitSpatialLayer(
		[](int16_t layer) { return layer == 2; }, std::chrono::milliseconds(3000)))
		<< ::testing::PrintToString(harness.spatialLayers);

	ASSERT_TRUE(PrivateNetwork::Limit("600kbit"));

	EXPECT_TRUE(harness.AwaitSpatialLayer(
		[](int16_t layer) { return layer == 0 || layer == 1; }, std::chrono::milliseconds(8000)))
		<< ::testing::PrintToString(harness.spatialLayers);
	EXPECT_LT(harness.AvailableOutgoingBitrate(), 1200000u);

	ASSERT_TRUE(PrivateNetwork::Lift());

	// Up to 35 s: a downgrade that comes late holds upgrades back for 10 s, the
	// periodic probe comes every 5 s, and on a busy machine a probe can fall
	// short of the top layer, so a few probes may be needed.
	EXPECT_TRUE(harness.AwaitSpatialLayer(
		[](int16_t layer) { return layer == 2; }, std::chrono::milliseconds(35000)))
		<< ::testing::PrintToString(harness.spatialLayers)
		<< " available: " << harness.AvailableOutgoingBitrate();

	harness.TearDown();
}
