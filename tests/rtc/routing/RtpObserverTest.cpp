// The paused state every RTP observer keeps: a subclass hears of each change
// once.

#include "rtc/routing/RtpObserver.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
	class CountingObserver : public RTC::RtpObserver
	{
	public:
		// Passes null for both pointer arguments, with "o1" as the id.
		CountingObserver() : RTC::RtpObserver(nullptr, "o1", nullptr) {}

		void AddProducer(RTC::Producer* /*producer*/) override {}
		void RemoveProducer(RTC::Producer* /*producer*/) override {}
		void ReceiveRtpPacket(RTC::Producer* /*producer*/, RTC::RTP::Packet* /*packet*/) override {}
		void ProducerPaused(RTC::Producer* /*producer*/) override {}
		void ProducerResumed(RTC::Producer* /*producer*/) override {}

	protected:
		// Records each notification, so the test can count how many state changes the base class
		// forwarded.
		void Paused() override { this->calls.emplace_back("paused"); }
		void Resumed() override { this->calls.emplace_back("resumed"); }

	public:
		std::vector<std::string> calls;
	};
} // namespace

TEST(RtpObserver, PauseAndResumeReachTheSubclassOncePerChange)
{
	CountingObserver observer;

	EXPECT_FALSE(observer.IsPaused());

	// Resuming a fresh observer that is not paused must not reach Resumed, so the record starts
	// with "paused".
	observer.Resume();
	observer.Pause();
	// A second Pause while paused adds nothing, and neither does the repeated Resume below.
	observer.Pause();
	EXPECT_TRUE(observer.IsPaused());
	observer.Resume();
	observer.Resume();
	EXPECT_FALSE(observer.IsPaused());

	// Five Pause/Resume calls yield two notifications, one per real change.
	EXPECT_EQ(observer.calls, (std::vector<std::string> { "paused", "resumed" }));
}
