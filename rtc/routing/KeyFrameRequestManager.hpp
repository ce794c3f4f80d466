#pragma once

#include <cstdint>

#include <absl/container/flat_hash_map.h>

#include "rtc/routing/KeyFrameRequestDelayer.hpp"
#include "rtc/routing/PendingKeyFrameInfo.hpp"

namespace RTC
{
	// Throttles the key-frame requests of a video producer per media SSRC: at
	// most one request is outstanding until a key frame arrives, an unanswered
	// one is repeated once after PendingKeyFrameInfo::TimeoutMs, and with a
	// delay the requests of a window are merged into one.
	class KeyFrameRequestManager : public RTC::PendingKeyFrameInfo::Listener,
																 public RTC::KeyFrameRequestDelayer::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// Send a key-frame request for the SSRC now.
			virtual void
			OnKeyFrameNeeded(KeyFrameRequestManager* keyFrameRequestManager, uint32_t ssrc) = 0;
		};

	public:
		// `keyFrameRequestDelay` 0: no delay windows.
		KeyFrameRequestManager(Listener* owner, uint32_t keyFrameRequestDelay);
		KeyFrameRequestManager(const KeyFrameRequestManager&) = delete;
		KeyFrameRequestManager& operator=(const KeyFrameRequestManager&) = delete;
		~KeyFrameRequestManager() override;

	public:
		void KeyFrameNeeded(uint32_t ssrc);
		// Requests at once, even while a request is outstanding, and starts the
		// throttling anew.
		void ForceKeyFrameNeeded(uint32_t ssrc);
		void KeyFrameReceived(uint32_t ssrc);
		// For tests that drive the timers by hand; null when there is none.
		PendingKeyFrameInfo* GetPendingKeyFrameInfo(uint32_t ssrc) const;
		KeyFrameRequestDelayer* GetKeyFrameRequestDelayer(uint32_t ssrc) const;

		// RTC::PendingKeyFrameInfo::Listener.
	public:
		void OnKeyFrameRequestTimeout(PendingKeyFrameInfo* pendingKeyFrameInfo) override;

		// RTC::KeyFrameRequestDelayer::Listener.
	public:
		void OnKeyFrameDelayTimeout(KeyFrameRequestDelayer* keyFrameRequestDelayer) override;

	private:
		Listener* listener { nullptr };
		uint32_t keyFrameRequestDelay { 0u };
		// Owned.
		absl::flat_hash_map<uint32_t, PendingKeyFrameInfo*> mapSsrcPendingKeyFrameInfo;
		absl::flat_hash_map<uint32_t, KeyFrameRequestDelayer*> mapSsrcKeyFrameRequestDelayer;
	};
} // namespace RTC
