// Wraps one libuv timer whose expiry is forwarded through onTimer to the listener's OnTimer.
// Start, both Restart overloads and Arm share one path: Arm stores the timeout and repeat, stops
// the timer if it is active and starts it again, and returns an error text that the public method
// throws. Closing clears the handle's back-pointer, so a pending expiry reaches nobody, and the
// uv_timer_t is freed in the close callback.
#define QV_CLASS "TimerHandle"

#include "worker/handles/TimerHandle.hpp"

#include <cstdio>

#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/CallbackGuard.hpp"

namespace
{
	void onTimer(uv_timer_t* handle)
	{
		auto* timer = static_cast<TimerHandle*>(handle->data);

		// Null after InternalClose().
		if (timer)
		{
			Utils::CallbackGuard::Run(QV_CLASS "::onTimer", nullptr, [timer] { timer->OnUvTimer(); });
		}
	}

	void onCloseTimer(uv_handle_t* handle)
	{
		delete reinterpret_cast<uv_timer_t*>(handle);
	}
} // namespace

TimerHandle::TimerHandle(Listener* owner) : listener(owner), uvHandle(new uv_timer_t)
{
	this->uvHandle->data = this;

	const int err = uv_timer_init(DepLibUV::loop, this->uvHandle);

	if (err != 0)
	{
		// The handle was never initialised, so it is freed directly instead of through uv_close().
		delete this->uvHandle;
		this->uvHandle = nullptr;

		ThrowError("uv_timer_init() failed: %s", uv_strerror(err));
	}
}

TimerHandle::~TimerHandle()
{
	this->InternalClose();
}

void TimerHandle::Start(uint64_t timeoutMs, uint64_t repeatMs)
{
	if (const char* error = this->Arm(timeoutMs, repeatMs))
	{
		ThrowError("%s", error);
	}
}

void TimerHandle::Stop()
{
	if (this->closed)
	{
		ThrowError("closed");
	}

	const int err = uv_timer_stop(this->uvHandle);

	if (err != 0)
	{
		ThrowError("uv_timer_stop() failed: %s", uv_strerror(err));
	}
}

void TimerHandle::Restart()
{
	// Rearms with the values last stored by Arm: after Start(1000, 0), it fires once more 1000 ms
	// from now.
	if (const char* error = this->Arm(this->timeout, this->repeat))
	{
		ThrowError("%s", error);
	}
}

void TimerHandle::Restart(uint64_t timeoutMs, uint64_t repeatMs)
{
	if (const char* error = this->Arm(timeoutMs, repeatMs))
	{
		ThrowError("%s", error);
	}
}

void TimerHandle::InternalClose()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;
	this->uvHandle->data = nullptr;

	uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), onCloseTimer);
}

const char* TimerHandle::Arm(uint64_t timeoutMs, uint64_t repeatMs)
{
	// The text of a failure, thrown by the public caller so that its log line
	// names the operation.
	thread_local char error[128];

	if (this->closed)
	{
		return "closed";
	}

	// Stored before the timer is started, so a later Restart() reuses them even if this start
	// fails.
	this->timeout = timeoutMs;
	this->repeat = repeatMs;

	if (this->IsActive())
	{
		const int err = uv_timer_stop(this->uvHandle);

		if (err != 0)
		{
			std::snprintf(error, sizeof(error), "uv_timer_stop() failed: %s", uv_strerror(err));

			return error;
		}
	}

	const int err = uv_timer_start(this->uvHandle, onTimer, this->timeout, this->repeat);

	if (err != 0)
	{
		std::snprintf(error, sizeof(error), "uv_timer_start() failed: %s", uv_strerror(err));

		return error;
	}

	return nullptr;
}
