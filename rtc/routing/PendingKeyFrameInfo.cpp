// Starts a TimeoutMs timer when created and hands its expiry to the owning manager.
#define QV_CLASS "RTC::PendingKeyFrameInfo"

#include "rtc/routing/PendingKeyFrameInfo.hpp"

namespace RTC
{
	PendingKeyFrameInfo::PendingKeyFrameInfo(Listener* owner, uint32_t mediaSsrc)
			: listener(owner), ssrc(mediaSsrc), timer(std::make_unique<TimerHandle>(this))
	{
		this->timer->Start(TimeoutMs, 0u);
	}

	void PendingKeyFrameInfo::OnTimer(TimerHandle* expired)
	{
		// A handle other than its own timer is ignored.
		if (expired != this->timer.get())
		{
			return;
		}

		this->listener->OnKeyFrameRequestTimeout(this);
	}
} // namespace RTC
