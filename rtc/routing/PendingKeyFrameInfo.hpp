#pragma once

#include <cstdint>
#include <memory>

#include "worker/handles/TimerHandle.hpp"

namespace RTC
{
	// One key-frame request that is waiting for its key frame: its timer tells
	// the manager when the wait is over, so that the request can be repeated
	// once or forgotten.
	class PendingKeyFrameInfo : public TimerHandle::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnKeyFrameRequestTimeout(PendingKeyFrameInfo* keyFrameRequestInfo) = 0;
		};

	public:
		// How long a request may go unanswered.
		static constexpr uint64_t TimeoutMs { 1000u };

	public:
		// Starts the timer.
		PendingKeyFrameInfo(Listener* owner, uint32_t ssrc);
		PendingKeyFrameInfo(const PendingKeyFrameInfo&) = delete;
		PendingKeyFrameInfo& operator=(const PendingKeyFrameInfo&) = delete;
		~PendingKeyFrameInfo() override = default;

	public:
		uint32_t GetSsrc() const { return this->ssrc; }
		bool GetRetryOnTimeout() const { return this->retryOnTimeout; }
		void SetRetryOnTimeout(bool retry) { this->retryOnTimeout = retry; }
		void Restart() { this->timer->Restart(); }
		TimerHandle* GetTimer() const { return this->timer.get(); }

		// TimerHandle::Listener.
	public:
		void OnTimer(TimerHandle* timer) override;

	private:
		Listener* listener { nullptr };
		uint32_t ssrc { 0u };
		std::unique_ptr<TimerHandle> timer;
		bool retryOnTimeout { true };
	};
} // namespace RTC
