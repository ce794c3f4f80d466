#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "FBS/activeSpeakerObserver_generated.h"

#include "rtc/routing/RtpObserver.hpp"
#include "worker/handles/TimerHandle.hpp"

namespace RTC
{
	// Tells the controlling process which attached audio producer is the
	// dominant speaker whenever that changes. Each packet's audio level goes
	// into the producer's history of 20 ms samples; at every tick each history
	// becomes three activity scores (immediate, medium and long time scales),
	// and a challenger replaces the dominant speaker only when it beats it on
	// all three scales by fixed margins.
	class ActiveSpeakerObserver : public RTC::RtpObserver, public TimerHandle::Listener
	{
	public:
		static constexpr uint16_t MinInterval { 100u };
		static constexpr uint16_t MaxInterval { 5000u };
		// A speaker without a level for longer gets silent samples.
		static constexpr uint64_t LevelIdleTimeoutMs { 40u };
		// A speaker other than the dominant one without samples for longer is
		// taken as paused.
		static constexpr uint64_t SpeakerIdleTimeoutMs { 3600000u };
		// Natural logs of the score ratios a challenger must exceed on each time
		// scale.
		static constexpr double ChallengerMarginImmediate { 3.0 };
		static constexpr double ChallengerMarginMedium { 2.0 };
		static constexpr double ChallengerMarginLong { 0.0 };

	public:
		// The level history and activity scores of one producer. A level is
		// 127 minus the audio level of the extension: 0 silence, 127 full scale.
		class Speaker
		{
		public:
			static constexpr size_t LevelsLength { 50u };
			static constexpr uint64_t LevelSampleMs { 20u };
			static constexpr size_t ImmediatesLength { 50u };
			static constexpr size_t MediumsLength { 10u };
			static constexpr size_t LongsLength { 1u };
			static constexpr uint8_t MaxLevel { 127u };
			// Above the noise floor by this much before a level counts.
			static constexpr int ImmediateThresholdAboveMinLevel { 10 };
			static constexpr uint8_t ImmediateScale { 10u };
			static constexpr uint8_t MediumThreshold { 8u };
			static constexpr uint8_t LongThreshold { 5u };
			// Levels per noise-floor estimation window.
			static constexpr uint32_t MinLevelWindowLength { 750u };
			static constexpr double MinActivityScore { 1e-10 };
			// Trials and weights of the immediate, medium and long scores.
			static constexpr uint32_t ImmediateTrials { 13u };
			static constexpr uint32_t MediumTrials { 5u };
			static constexpr uint32_t LongTrials { 10u };
			static constexpr double ImmediateLambda { 0.78 };
			static constexpr double MediumLambda { 24.0 };
			static constexpr double LongLambda { 47.0 };

		public:
			Speaker();

		public:
			// The score of one time scale: 0 immediate, 1 medium, 2 long.
			double GetActivityScore(uint8_t scale) const;
			void EvalActivityScores();
			void LevelChanged(uint32_t level, uint64_t now);
			// Fills the time since the last level with silent samples.
			void LevelTimedOut(uint64_t now);
			uint64_t GetLastLevelChangeTime() const { return this->lastLevelChangeTime; }
			uint8_t GetMinLevel() const { return this->minLevel; }

			// The score of `v` active subbands out of `n`, with the weight `lambda`
			// that favours longer activity.
			static double ComputeActivityScore(uint8_t v, uint32_t n, double lambda);

		private:
			void WriteLevels(uint8_t level, uint64_t now);
			void UpdateMinLevel(uint8_t level);
			bool ComputeImmediates();
			bool ComputeMediums();
			bool ComputeLongs();
			void EvalImmediateActivityScore();
			void EvalMediumActivityScore();
			void EvalLongActivityScore();

		public:
			// Never a challenger while set.
			bool paused { false };

		private:
			std::array<double, 3> activityScores { MinActivityScore, MinActivityScore, MinActivityScore };
			// The time up to which `levels` is filled.
			uint64_t lastLevelChangeTime { 0u };
			// Estimated noise floor; 0 until estimated.
			uint8_t minLevel { 0u };
			// Least level of the current estimation window; 0 before it starts.
			uint8_t nextMinLevel { 0u };
			uint32_t nextMinLevelWindowLen { 0u };
			std::array<uint8_t, ImmediatesLength> immediates {};
			std::array<uint8_t, MediumsLength> mediums {};
			std::array<uint8_t, LongsLength> longs {};
			// Ring of one sample per 20 ms.
			std::array<uint8_t, LevelsLength> levels {};
			size_t nextLevelIndex { 0u };
		};

		struct ProducerSpeaker
		{
			explicit ProducerSpeaker(RTC::Producer* attached);

			RTC::Producer* producer;
			std::unique_ptr<Speaker> speaker;
		};

	public:
		// Throws the registry's QuorvelError when the id is taken.
		ActiveSpeakerObserver(
			RTC::Shared* services, const std::string& rtpObserverId, RTC::RtpObserver::Listener* owner,
			const FBS::ActiveSpeakerObserver::ActiveSpeakerObserverOptions* options);
		~ActiveSpeakerObserver() override;

	public:
		uint16_t GetInterval() const { return this->interval; }
		TimerHandle* GetTimer() const { return this->periodicTimer.get(); }
		const std::string& GetDominantId() const { return this->dominantId; }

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
		void Update();
		// True when the dominant speaker changed.
		bool CalculateActiveSpeaker();
		void TimeoutIdleLevels(uint64_t now);

		// TimerHandle::Listener.
	public:
		void OnTimer(TimerHandle* timer) override;

	private:
		// Natural logs of the score ratios of the last challenger to the dominant
		// speaker: immediate, medium, long.
		std::array<double, 3> relativeActivityScores {};
		std::string dominantId;
		std::unique_ptr<TimerHandle> periodicTimer;
		uint16_t interval { 0u };
		absl::flat_hash_map<std::string, std::unique_ptr<ProducerSpeaker>> mapProducerSpeakers;
		uint64_t lastLevelIdleTime { 0u };
	};
} // namespace RTC
