#pragma once

#include <cstdint>
#include <memory>

#include "worker/handles/TimerHandle.hpp"

namespace RTC
{
	// One window in which the key-frame requests for an SSRC are merged: the
	// first one opens it and goes out, the later ones are remembered as one and
	// handled when the window ends.
	class KeyFrameRequestDelayer : public TimerHandle::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnKeyFrameDelayTimeout(KeyFrameRequestDelayer* keyFrameRequestDelayer) = 0;
		};

	public:
		// Starts the timer with `delayMs`.
		KeyFrameRequestDelayer(Listener* owner, uint32_t ssrc, uint32_t delayMs);
		KeyFrameRequestDelayer(const KeyFrameRequestDelayer&) = delete;
		KeyFrameRequestDelayer& operator=(const KeyFrameRequestDelayer&) = delete;
		~KeyFrameRequestDelayer() override = default;

	public:
		uint32_t GetSsrc() const { return this->ssrc; }
		bool GetKeyFrameRequested() const { return this->keyFrameRequested; }
		void SetKeyFrameRequested(bool flag) { this->keyFrameRequested = flag; }
		TimerHandle* GetTimer() const { return this->timer.get(); }

		// TimerHandle::Listener.
	public:
		void OnTimer(TimerHandle* timer) override;

	private:
		Listener* listener { nullptr };
		uint32_t ssrc { 0u };
		std::unique_ptr<TimerHandle> timer;
		bool keyFrameRequested { false };
	};
} // namespace RTC
