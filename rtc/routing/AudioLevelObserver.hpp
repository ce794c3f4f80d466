#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "FBS/audioLevelObserver_generated.h"

#include "rtc/routing/RtpObserver.hpp"
#include "worker/handles/TimerHandle.hpp"

namespace RTC
{
	// Tells the controlling process, once per interval, how loud the attached
	// audio producers were: the average of the levels their packets carried in
	// the SSRC audio-level header extension, loudest first, or a single silence
	// event when none was loud enough.
	class AudioLevelObserver : public RTC::RtpObserver, public TimerHandle::Listener
	{
	public:
		static constexpr uint16_t MinInterval { 250u };
		static constexpr uint16_t MaxInterval { 5000u };
		// Fewer levels in an interval say too little about a producer.
		static constexpr size_t MinLevelsPerInterval { 10u };

	private:
		// The levels of one producer in the current interval, in -dBov.
		struct DBovs
		{
			// Wider than a level so that any number of full-scale levels in one
			// interval adds up without wrapping.
			uint64_t totalSum { 0u };
			size_t count { 0u };
		};

	public:
		// Throws QuorvelTypeError for a positive threshold and the registry's
		// QuorvelError when the id is taken.
		AudioLevelObserver(
			RTC::Shared* services, const std::string& rtpObserverId, RTC::RtpObserver::Listener* owner,
			const FBS::AudioLevelObserver::AudioLevelObserverOptions* options);
		~AudioLevelObserver() override;

	public:
		uint16_t GetInterval() const { return this->interval; }
		TimerHandle* GetTimer() const { return this->periodicTimer.get(); }

		// RTC::RtpObserver.
	public:
		void AddProducer(RTC::Producer* producer) override;
		void RemoveProducer(RTC::Producer* producer) override;
		void ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		void ProducerPaused(RTC::Producer* producer) override;
		void ProducerResumed(RTC::Producer* producer) override;

	protected:
		void Paused() override;
		void Resumed() override;

	private:
		// Reports the interval that ends now and starts the next one.
		void Update();
		void ResetMapProducerDBovs();
		void BecomeSilent();

		// TimerHandle::Listener.
	public:
		void OnTimer(TimerHandle* timer) override;

	private:
		uint16_t maxEntries { 0u };
		// dBov, never positive: the least average reported.
		int8_t threshold { 0 };
		uint16_t interval { 0u };
		std::unique_ptr<TimerHandle> periodicTimer;
		absl::flat_hash_map<RTC::Producer*, DBovs> mapProducerDBovs;
		bool silence { true };
	};
} // namespace RTC
