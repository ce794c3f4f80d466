// Picks the dominant speaker among the attached audio producers from the audio levels their
// packets carry. ReceiveRtpPacket writes each level into that producer's Speaker ring of samples.
// On every timer tick, Update first fills silence for speakers that have gone without levels.
// CalculateActiveSpeaker then has each Speaker rebuild and score its immediate, medium and long
// values, and tests the challengers against the current dominant speaker. A change of the dominant
// id is emitted as a notification, and removing the dominant producer clears the id and recomputes
// at once.
#define QV_CLASS "RTC::ActiveSpeakerObserver"

#include "rtc/routing/ActiveSpeakerObserver.hpp"

#include <algorithm>
#include <cmath>

#include "rtc/routing/Producer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	/* ActiveSpeakerObserver::Speaker. */

	ActiveSpeakerObserver::Speaker::Speaker() : lastLevelChangeTime(DepLibUV::NowMs()) {}

	double ActiveSpeakerObserver::Speaker::GetActivityScore(uint8_t scale) const
	{
		Assert(scale < this->activityScores.size(), "interval is invalid");

		return this->activityScores[scale];
	}

	// Each stage is derived from the one before, so a stage without change ends
	// the evaluation and the later scores keep their values.
	void ActiveSpeakerObserver::Speaker::EvalActivityScores()
	{
		if (!ComputeImmediates())
		{
			return;
		}

		EvalImmediateActivityScore();

		if (!ComputeMediums())
		{
			return;
		}

		EvalMediumActivityScore();

		if (!ComputeLongs())
		{
			return;
		}

		EvalLongActivityScore();
	}

	void ActiveSpeakerObserver::Speaker::LevelChanged(uint32_t level, uint64_t now)
	{
		// An earlier time is ignored, because WriteLevels subtracts the two times as unsigned
		// values.
		if (now < this->lastLevelChangeTime)
		{
			return;
		}

		// The level is capped at 127 so it fits the level range; for example, 200 becomes 127.
		const auto sample = static_cast<uint8_t>(std::min<uint32_t>(level, MaxLevel));

		WriteLevels(sample, now);

		// Silence says nothing about the noise floor.
		if (sample != 0u)
		{
			UpdateMinLevel(sample);
		}
	}

	void ActiveSpeakerObserver::Speaker::LevelTimedOut(uint64_t now)
	{
		if (now < this->lastLevelChangeTime)
		{
			return;
		}

		WriteLevels(0u, now);
	}

	double ActiveSpeakerObserver::Speaker::ComputeActivityScore(uint8_t v, uint32_t n, double lambda)
	{
		// The binomial coefficient C(n, v), exact in integers.
		uint64_t binomial { 1u };

		// The multiplicative form keeps every division exact. For n=13 and v=2 it goes 1*12/1 =
		// 12, then 12*13/2 = 78.
		for (uint32_t i = 1u; i <= v; ++i)
		{
			binomial = binomial * (n - v + i) / i;
		}

		// With the probability of an active subband at one half, both
		// log-probabilities are -ln 2.
		const double score =
			std::log(static_cast<double>(binomial)) - n * std::log(2.0) - std::log(lambda) + lambda * v;

		// For example, n=13, v=2 and lambda 0.78 give ln 78 − 13 ln 2 − ln 0.78 + 1.56 ≈ −2.85, so
		// 1e-10 is returned. This floor keeps the later log of score ratios finite.
		return std::max(score, MinActivityScore);
	}

	// One sample per 20 ms that passed since the last write: at least one, at
	// most the whole ring.
	void ActiveSpeakerObserver::Speaker::WriteLevels(uint8_t level, uint64_t now)
	{
		const uint64_t elapsed = now - this->lastLevelChangeTime;

		// Only whole 20 ms steps become samples, and the remainder is not carried over; for
		// example, 65 ms writes 3 samples and its last 5 ms are dropped.
		this->lastLevelChangeTime = now;

		// A gap of under 20 ms still writes one sample, and any gap of 1 s or more overwrites the
		// whole 50-sample ring.
		const auto samples =
			static_cast<size_t>(std::clamp<uint64_t>(elapsed / LevelSampleMs, 1u, LevelsLength));

		for (size_t i = 0u; i < samples; ++i)
		{
			this->levels[this->nextLevelIndex] = level;
			this->nextLevelIndex = (this->nextLevelIndex + 1u) % LevelsLength;
		}
	}

	// The floor follows any lower level at once and rises only slowly: after a
	// full window of levels not below it, to the geometric mean of the floor
	// and the window's least level.
	void ActiveSpeakerObserver::Speaker::UpdateMinLevel(uint8_t level)
	{
		// A floor of 0 means none has been estimated yet, so the first nonzero level sets it.
		if (this->minLevel == 0u || level < this->minLevel)
		{
			this->minLevel = level;
			this->nextMinLevel = 0u;
			this->nextMinLevelWindowLen = 0u;

			return;
		}

		if (this->nextMinLevel == 0u)
		{
			this->nextMinLevel = level;
			this->nextMinLevelWindowLen = 1u;

			return;
		}

		this->nextMinLevel = std::min(this->nextMinLevel, level);

		// The floor rises only after 750 levels not below it.
		if (++this->nextMinLevelWindowLen < MinLevelWindowLength)
		{
			return;
		}

		// For example, a floor of 20 and a window minimum of 45 give sqrt(900) = 30.
		const double mean = std::sqrt(static_cast<double>(this->minLevel) * this->nextMinLevel);

		this->minLevel = static_cast<uint8_t>(std::min(mean, static_cast<double>(MaxLevel)));
		this->nextMinLevel = 0u;
		this->nextMinLevelWindowLen = 0u;
	}

	bool ActiveSpeakerObserver::Speaker::ComputeImmediates()
	{
		// Wider than a level: a floor near full scale silences every level
		// instead of wrapping to a negative threshold.
		const int threshold = this->minLevel + ImmediateThresholdAboveMinLevel;
		bool changed { false };

		// Newest sample first.
		for (size_t i = 0u; i < ImmediatesLength; ++i)
		{
			// Adding LevelsLength keeps the unsigned index from going below zero; i=0 reads the
			// newest sample.
			const uint8_t sample =
				this->levels[(this->nextLevelIndex + LevelsLength - 1u - i) % LevelsLength];
			// For example, a floor of 30 gives a threshold of 40: a sample of 55 becomes 5, and a
			// sample of 39 becomes 0.
			const uint8_t value = sample < threshold ? 0u : sample / ImmediateScale;

			if (this->immediates[i] != value)
			{
				this->immediates[i] = value;
				changed = true;
			}
		}

		return changed;
	}

	bool ActiveSpeakerObserver::Speaker::ComputeMediums()
	{
		// Each of the 10 mediums counts how many of its 5 immediates are at least 8, so a medium
		// ranges from 0 to 5.
		constexpr size_t subbandLength { ImmediatesLength / MediumsLength };
		bool changed { false };

		for (size_t j = 0u; j < MediumsLength; ++j)
		{
			const auto first = this->immediates.begin() + j * subbandLength;
			const auto value = static_cast<uint8_t>(std::count_if(
				first, first + subbandLength,
				[](uint8_t immediate) { return immediate >= MediumThreshold; }));

			if (this->mediums[j] != value)
			{
				this->mediums[j] = value;
				changed = true;
			}
		}

		return changed;
	}

	bool ActiveSpeakerObserver::Speaker::ComputeLongs()
	{
		// This counts the mediums with all five immediates active, so the value ranges from 0 to
		// 10.
		const auto value = static_cast<uint8_t>(std::count_if(
			this->mediums.begin(), this->mediums.end(),
			[](uint8_t medium) { return medium >= LongThreshold; }));

		if (this->longs[0] == value)
		{
			return false;
		}

		this->longs[0] = value;

		return true;
	}

	void ActiveSpeakerObserver::Speaker::EvalImmediateActivityScore()
	{
		// Only the newest immediate is scored, out of 13 trials. The medium score uses the newest
		// subband out of 5, and the long score uses its count out of 10.
		this->activityScores[0] =
			ComputeActivityScore(this->immediates[0], ImmediateTrials, ImmediateLambda);
	}

	void ActiveSpeakerObserver::Speaker::EvalMediumActivityScore()
	{
		this->activityScores[1] = ComputeActivityScore(this->mediums[0], MediumTrials, MediumLambda);
	}

	void ActiveSpeakerObserver::Speaker::EvalLongActivityScore()
	{
		this->activityScores[2] = ComputeActivityScore(this->longs[0], LongTrials, LongLambda);
	}

	/* ActiveSpeakerObserver::ProducerSpeaker. */

	ActiveSpeakerObserver::ProducerSpeaker::ProducerSpeaker(RTC::Producer* attached)
			: producer(attached), speaker(std::make_unique<Speaker>())
	{
		// A speaker whose producer is already paused starts out paused.
		this->speaker->paused = attached->IsPaused();
	}

	/* ActiveSpeakerObserver. */

	ActiveSpeakerObserver::ActiveSpeakerObserver(
		RTC::Shared* services, const std::string& rtpObserverId, RTC::RtpObserver::Listener* owner,
		const FBS::ActiveSpeakerObserver::ActiveSpeakerObserverOptions* options)
			: RTC::RtpObserver(services, rtpObserverId, owner)
	{
		// The interval, in ms, is both the first delay and the period of the ticks.
		this->interval = std::clamp(options->interval(), MinInterval, MaxInterval);

		this->periodicTimer = std::make_unique<TimerHandle>(this);
		this->periodicTimer->Start(this->interval, this->interval);

		// Last: a refused id leaves nothing registered.
		this->shared->channelMessageRegistrator->RegisterHandler(
			this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ nullptr);
	}

	ActiveSpeakerObserver::~ActiveSpeakerObserver()
	{
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);
	}

	void ActiveSpeakerObserver::AddProducer(RTC::Producer* producer)
	{
		// Only audio producers are accepted, because only their packets carry the audio level read
		// here.
		if (producer->GetKind() != RTC::Media::Kind::AUDIO)
		{
			ThrowTypeError("not an audio Producer");
		}

		if (this->mapProducerSpeakers.contains(producer->id))
		{
			ThrowError("Producer already in map");
		}

		// The map owns each ProducerSpeaker and its Speaker, and erasing the entry destroys both.
		this->mapProducerSpeakers[producer->id] = std::make_unique<ProducerSpeaker>(producer);
	}

	void ActiveSpeakerObserver::RemoveProducer(RTC::Producer* producer)
	{
		if (this->mapProducerSpeakers.erase(producer->id) == 0u)
		{
			return;
		}

		// Removing any other producer leaves the result to the next tick.
		if (producer->id != this->dominantId)
		{
			return;
		}

		// The others are told at once who speaks now, if anyone is left.
		this->dominantId.clear();

		// If any producer remains, the new id differs from the cleared one, so a notification is
		// emitted at once.
		Update();
	}

	void ActiveSpeakerObserver::ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet)
	{
		if (IsPaused())
		{
			return;
		}

		uint8_t volume;
		bool voice;

		// Packets without the audio-level extension are ignored.
		if (!packet->ReadSsrcAudioLevel(volume, voice))
		{
			return;
		}

		auto it = this->mapProducerSpeakers.find(producer->id);

		if (it == this->mapProducerSpeakers.end())
		{
			return;
		}

		// The extension carries -dBov: 0 is the loudest, 127 silence.
		it->second->speaker->LevelChanged(Speaker::MaxLevel - volume, DepLibUV::NowMs());
	}

	void ActiveSpeakerObserver::ProducerPaused(RTC::Producer* producer)
	{
		if (auto it = this->mapProducerSpeakers.find(producer->id);
				it != this->mapProducerSpeakers.end())
		{
			it->second->speaker->paused = true;
		}
	}

	void ActiveSpeakerObserver::ProducerResumed(RTC::Producer* producer)
	{
		if (auto it = this->mapProducerSpeakers.find(producer->id);
				it != this->mapProducerSpeakers.end())
		{
			it->second->speaker->paused = false;
		}
	}

	// While the timer is stopped, no silent samples are written and no speaker is chosen.
	void ActiveSpeakerObserver::Paused()
	{
		this->periodicTimer->Stop();
	}

	void ActiveSpeakerObserver::Resumed()
	{
		this->periodicTimer->Restart();
	}

	void ActiveSpeakerObserver::Update()
	{
		const uint64_t now = DepLibUV::NowMs();

		// The first call only records the time. After that, silence is written at most once per 40
		// ms, which with intervals of at least 100 ms means every tick.
		if (now - this->lastLevelIdleTime >= LevelIdleTimeoutMs)
		{
			if (this->lastLevelIdleTime != 0u)
			{
				TimeoutIdleLevels(now);
			}

			this->lastLevelIdleTime = now;
		}

		// A notification goes out only when the dominant speaker changes.
		if (this->mapProducerSpeakers.empty() || !CalculateActiveSpeaker())
		{
			return;
		}

		auto& builder = this->shared->channelNotifier->builder;
		auto notification = FBS::ActiveSpeakerObserver::CreateDominantSpeakerNotificationDirect(
			builder, this->dominantId.c_str());

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::ACTIVESPEAKEROBSERVER_DOMINANT_SPEAKER,
			FBS::Notification::Body::ActiveSpeakerObserver_DominantSpeakerNotification, notification);
	}

	bool ActiveSpeakerObserver::CalculateActiveSpeaker()
	{
		std::string newDominantId;

		if (this->mapProducerSpeakers.size() == 1u)
		{
			// A lone speaker dominates whatever it does.
			newDominantId = this->mapProducerSpeakers.begin()->second->producer->id;
		}
		else
		{
			Speaker* dominant { nullptr };

			// With no dominant speaker yet, the first entry in the map's iteration order becomes
			// the base, and it is the result unless a challenger wins.
			if (this->dominantId.empty())
			{
				const auto& [producerId, producerSpeaker] = *this->mapProducerSpeakers.begin();

				newDominantId = producerId;
				dominant = producerSpeaker->speaker.get();
			}
			else
			{
				auto it = this->mapProducerSpeakers.find(this->dominantId);

				// This holds because RemoveProducer clears dominantId when it removes the dominant
				// producer.
				Assert(it != this->mapProducerSpeakers.end(), "dominant speaker not present in map");

				dominant = it->second->speaker.get();
			}

			// The dominant speaker is scored even when paused; only challengers are skipped for
			// that.
			dominant->EvalActivityScores();

			// Among several challengers the one with the largest medium ratio wins.
			double bestC2 = ChallengerMarginMedium;

			for (const auto& [producerId, producerSpeaker] : this->mapProducerSpeakers)
			{
				auto* speaker = producerSpeaker->speaker.get();

				if (speaker == dominant || speaker->paused)
				{
					continue;
				}

				speaker->EvalActivityScores();

				for (uint8_t scale = 0u; scale < this->relativeActivityScores.size(); ++scale)
				{
					// For example, a medium score of 0.5 against the dominant speaker's 0.05 gives
					// ln 10 ≈ 2.30, which is above the margin of 2.
					this->relativeActivityScores[scale] =
						std::log(speaker->GetActivityScore(scale) / dominant->GetActivityScore(scale));
				}

				const double c1 = this->relativeActivityScores[0];
				const double c2 = this->relativeActivityScores[1];
				const double c3 = this->relativeActivityScores[2];

				// Because bestC2 starts at the medium margin, a later challenger must beat the
				// best medium ratio so far. On a tie the earlier one stays.
				if (
					c1 > ChallengerMarginImmediate && c2 > ChallengerMarginMedium &&
					c3 > ChallengerMarginLong && c2 > bestC2)
				{
					newDominantId = producerId;
					bestC2 = c2;
				}
			}
		}

		// If no challenger wins among several speakers, the id stays empty and nothing changes.
		if (newDominantId.empty() || newDominantId == this->dominantId)
		{
			return false;
		}

		this->dominantId = newDominantId;

		return true;
	}

	void ActiveSpeakerObserver::TimeoutIdleLevels(uint64_t now)
	{
		for (const auto& [producerId, producerSpeaker] : this->mapProducerSpeakers)
		{
			auto* speaker = producerSpeaker->speaker.get();

			if (now < speaker->GetLastLevelChangeTime())
			{
				continue;
			}

			const uint64_t idle = now - speaker->GetLastLevelChangeTime();

			// Only a long stop of the ticks (the observer paused) gets here: every
			// tick refills idle speakers with silence.
			if (idle > SpeakerIdleTimeoutMs && producerId != this->dominantId)
			{
				// Receiving levels does not clear this flag; only ProducerResumed does.
				speaker->paused = true;
			}
			else if (idle > LevelIdleTimeoutMs)
			{
				// This writes silence up to now, so a speaker that stopped sending loses activity.
				speaker->LevelTimedOut(now);
			}
		}
	}

	void ActiveSpeakerObserver::OnTimer(TimerHandle* /*timer*/)
	{
		Update();
	}
} // namespace RTC
