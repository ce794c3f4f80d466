// Starts the window's timer at construction and reports its expiry to the owning listener.
#define QV_CLASS "RTC::KeyFrameRequestDelayer"

#include "rtc/routing/KeyFrameRequestDelayer.hpp"

namespace RTC
{
	KeyFrameRequestDelayer::KeyFrameRequestDelayer(
		Listener* owner, uint32_t mediaSsrc, uint32_t delayMs)
			: listener(owner), ssrc(mediaSsrc), timer(std::make_unique<TimerHandle>(this))
	{
		this->timer->Start(delayMs, 0u);
	}

	void KeyFrameRequestDelayer::OnTimer(TimerHandle* expired)
	{
		// Any handle other than its own timer is ignored.
		if (expired != this->timer.get())
		{
			return;
		}

		this->listener->OnKeyFrameDelayTimeout(this);
	}
} // namespace RTC
