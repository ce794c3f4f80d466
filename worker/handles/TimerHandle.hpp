#pragma once

#include <cstdint>

#include <uv.h>

// One timer of this thread's loop. Owners create it with `new` and delete it to
// close it; a listener may delete it from inside OnTimer.
class TimerHandle
{
public:
	class Listener
	{
	public:
		virtual ~Listener() = default;

	public:
		virtual void OnTimer(TimerHandle* timer) = 0;
	};

public:
	explicit TimerHandle(Listener* owner);
	TimerHandle(const TimerHandle&) = delete;
	TimerHandle& operator=(const TimerHandle&) = delete;
	~TimerHandle();

public:
	// Timeout and repeat in milliseconds; repeat 0 makes a one-shot timer.
	void Start(uint64_t timeoutMs, uint64_t repeatMs);
	void Stop();
	void Restart();
	void Restart(uint64_t timeoutMs, uint64_t repeatMs);
	bool IsActive() const
	{
		return uv_is_active(reinterpret_cast<const uv_handle_t*>(this->uvHandle)) != 0;
	}
	uint64_t GetTimeout() const { return this->timeout; }
	uint64_t GetRepeat() const { return this->repeat; }

	// Called by the loop.
	void OnUvTimer() { this->listener->OnTimer(this); }

private:
	void InternalClose();
	// Stores the timeout and repeat, then (re)starts the libuv timer; returns the
	// error text, or null.
	const char* Arm(uint64_t timeoutMs, uint64_t repeatMs);

private:
	Listener* listener { nullptr };
	uv_timer_t* uvHandle { nullptr };
	bool closed { false };
	uint64_t timeout { 0u };
	uint64_t repeat { 0u };
};
