// Per-SSRC throttling of key-frame requests on the test clock: one request
// outstanding until a key frame arrives, one repetition after 1000 ms, merged
// requests within a delay window.

#include "rtc/routing/KeyFrameRequestManager.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"

namespace
{
	constexpr uint64_t StartMs { 1000000u };

	// Every request the manager makes, as (ms since the start, SSRC).
	using Requests = std::vector<std::pair<uint64_t, uint32_t>>;

	class RecordingListener : public RTC::KeyFrameRequestManager::Listener
	{
	public:
		explicit RecordingListener(const TestClock& testClock) : clock(testClock) {}

		void OnKeyFrameNeeded(RTC::KeyFrameRequestManager* /*manager*/, uint32_t ssrc) override
		{
			this->requests.emplace_back(this->clock.NowMs() - StartMs, ssrc);
		}

	public:
		Requests requests;

	private:
		const TestClock& clock;
	};

	class KeyFrameRequestManager : public LoopTest
	{
	protected:
		void Make(uint32_t delayMs)
		{
			this->manager = std::make_unique<RTC::KeyFrameRequestManager>(&this->listener, delayMs);
		}

		void At(uint64_t ms) { this->clock.SetMs(StartMs + ms); }

		// The wait for the key frame of `ssrc` ends at `ms`: it must be armed to
		// end exactly then.
		void PendingTimesOut(uint64_t ms, uint32_t ssrc, uint64_t armedAtMs)
		{
			auto* info = this->manager->GetPendingKeyFrameInfo(ssrc);

			ASSERT_NE(info, nullptr) << "nothing pending at " << ms;
			ASSERT_EQ(armedAtMs + info->GetTimer()->GetTimeout(), ms);

			At(ms);
			TestClock::Expire(info->GetTimer(), info);
		}

		void WindowEnds(uint64_t ms, uint32_t ssrc, uint64_t openedAtMs)
		{
			auto* delayer = this->manager->GetKeyFrameRequestDelayer(ssrc);

			ASSERT_NE(delayer, nullptr) << "no window at " << ms;
			ASSERT_EQ(openedAtMs + delayer->GetTimer()->GetTimeout(), ms);

			At(ms);
			TestClock::Expire(delayer->GetTimer(), delayer);
		}

	protected:
		TestClock clock { StartMs };
		RecordingListener listener { this->clock };
		std::unique_ptr<RTC::KeyFrameRequestManager> manager;
	};
} // namespace

TEST_F(KeyFrameRequestManager, OneRequestAndOneRepetitionPerNeed)
{
	Make(0u);

	// Needs at 0, 300 and 600 ms: one request, repeated once at 1000 ms.
	for (const uint64_t ms : { 0u, 300u, 600u })
	{
		At(ms);
		this->manager->KeyFrameNeeded(1111u);
	}

	EXPECT_EQ(this->listener.requests, (Requests { { 0u, 1111u } }));
	EXPECT_EQ(this->manager->GetKeyFrameRequestDelayer(1111u), nullptr);

	PendingTimesOut(1000u, 1111u, 0u);
	EXPECT_EQ(this->listener.requests, (Requests { { 0u, 1111u }, { 1000u, 1111u } }));

	// A need after the repetition arms one more.
	At(1100u);
	this->manager->KeyFrameNeeded(1111u);
	EXPECT_EQ(this->listener.requests.size(), 2u);

	PendingTimesOut(2000u, 1111u, 1000u);
	EXPECT_EQ(
		this->listener.requests, (Requests { { 0u, 1111u }, { 1000u, 1111u }, { 2000u, 1111u } }));

	// No new need: the wait ends without a request.
	PendingTimesOut(3000u, 1111u, 2000u);
	EXPECT_EQ(this->listener.requests.size(), 3u);
	EXPECT_EQ(this->manager->GetPendingKeyFrameInfo(1111u), nullptr);

	// And the next need goes out at once.
	At(3500u);
	this->manager->KeyFrameNeeded(1111u);
	EXPECT_EQ(this->listener.requests.back(), (std::pair<uint64_t, uint32_t> { 3500u, 1111u }));
}

TEST_F(KeyFrameRequestManager, KeyFrameEndsTheWaitForItsSsrcOnly)
{
	Make(0u);

	this->manager->KeyFrameNeeded(1111u);
	this->manager->KeyFrameNeeded(2222u);

	At(500u);
	this->manager->KeyFrameReceived(1111u);
	// Unknown SSRCs are ignored.
	this->manager->KeyFrameReceived(3333u);

	EXPECT_EQ(this->manager->GetPendingKeyFrameInfo(1111u), nullptr);

	// Only the other SSRC is repeated.
	PendingTimesOut(1000u, 2222u, 0u);
	EXPECT_EQ(this->listener.requests, (Requests { { 0u, 1111u }, { 0u, 2222u }, { 1000u, 2222u } }));

	// A new need of the answered SSRC goes out at once.
	At(1200u);
	this->manager->KeyFrameNeeded(1111u);
	EXPECT_EQ(this->listener.requests.back(), (std::pair<uint64_t, uint32_t> { 1200u, 1111u }));
}

TEST_F(KeyFrameRequestManager, ForcedRequestGoesOutAndRestartsTheWait)
{
	Make(0u);

	this->manager->KeyFrameNeeded(1111u);

	At(400u);
	this->manager->ForceKeyFrameNeeded(1111u);
	EXPECT_EQ(this->listener.requests, (Requests { { 0u, 1111u }, { 400u, 1111u } }));

	// The wait runs from the forced request, and its retry is armed.
	PendingTimesOut(1400u, 1111u, 400u);
	EXPECT_EQ(this->listener.requests.back(), (std::pair<uint64_t, uint32_t> { 1400u, 1111u }));

	// Forcing without anything pending also starts a wait.
	At(1500u);
	this->manager->ForceKeyFrameNeeded(2222u);
	EXPECT_NE(this->manager->GetPendingKeyFrameInfo(2222u), nullptr);
	EXPECT_EQ(this->listener.requests.back(), (std::pair<uint64_t, uint32_t> { 1500u, 2222u }));
}

TEST_F(KeyFrameRequestManager, DelayWindowMergesNeeds)
{
	Make(2000u);

	// Needs at 0 and 100 ms: one request; the key frame at 500 ms ends the
	// wait, but the window remembers the second need.
	this->manager->KeyFrameNeeded(1111u);
	At(100u);
	this->manager->KeyFrameNeeded(1111u);
	At(500u);
	this->manager->KeyFrameReceived(1111u);

	EXPECT_EQ(this->listener.requests, (Requests { { 0u, 1111u } }));

	// The window ends: the remembered need opens the next window and requests.
	WindowEnds(2000u, 1111u, 0u);
	EXPECT_EQ(this->listener.requests, (Requests { { 0u, 1111u }, { 2000u, 1111u } }));
	ASSERT_NE(this->manager->GetKeyFrameRequestDelayer(1111u), nullptr);

	// A window without a further need closes quietly.
	this->manager->KeyFrameReceived(1111u);
	WindowEnds(4000u, 1111u, 2000u);
	EXPECT_EQ(this->listener.requests.size(), 2u);
	EXPECT_EQ(this->manager->GetKeyFrameRequestDelayer(1111u), nullptr);
}

TEST_F(KeyFrameRequestManager, ForcedRequestOpensAFreshWindow)
{
	Make(2000u);

	this->manager->KeyFrameNeeded(1111u);
	At(100u);
	this->manager->KeyFrameNeeded(1111u);

	// The forced request replaces the window, forgetting the merged need.
	At(300u);
	this->manager->ForceKeyFrameNeeded(1111u);
	this->manager->KeyFrameReceived(1111u);

	EXPECT_FALSE(this->manager->GetKeyFrameRequestDelayer(1111u)->GetKeyFrameRequested());

	WindowEnds(2300u, 1111u, 300u);
	EXPECT_EQ(this->listener.requests, (Requests { { 0u, 1111u }, { 300u, 1111u } }));
}
