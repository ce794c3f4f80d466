// Adds up, for each attached audio producer, the levels carried in the SSRC audio-level extension
// of its RTP packets, and turns them into one report per timer interval. Producers enter the sum
// map when added or resumed and leave it when removed or paused. The periodic timer calls Update,
// which averages each sum, sends a volumes notification (loudest first, capped at maxEntries) or a
// silence event, and zeroes every sum for the next interval. Pausing the observer stops the timer,
// zeroes the sums and announces silence. The silence flag makes a run of silent intervals emit one
// event only.
#define QV_CLASS "RTC::AudioLevelObserver"

#include "rtc/routing/AudioLevelObserver.hpp"

#include <algorithm>
#include <vector>

#include <absl/container/btree_map.h>

#include "rtc/routing/Producer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	AudioLevelObserver::AudioLevelObserver(
		RTC::Shared* services, const std::string& rtpObserverId, RTC::RtpObserver::Listener* owner,
		const FBS::AudioLevelObserver::AudioLevelObserverOptions* options)
			: RTC::RtpObserver(services, rtpObserverId, owner)
	{
		this->maxEntries = options->maxEntries();
		this->threshold = options->threshold();

		// Levels are dBov, so 0 is full scale and quieter is negative; a threshold of -60, for
		// example, passes while any value above 0 throws.
		if (this->threshold > 0)
		{
			ThrowTypeError("invalid threshold value %hhi", this->threshold);
		}

		// An out-of-range request is pulled to the nearest bound instead of rejected: 100 becomes
		// 250 and 8000 becomes 5000.
		this->interval = std::clamp(options->interval(), MinInterval, MaxInterval);

		this->periodicTimer = std::make_unique<TimerHandle>(this);
		// The first tick comes one interval after start and then repeats at the same period.
		this->periodicTimer->Start(this->interval, this->interval);

		// Last: a refused id leaves nothing registered.
		this->shared->channelMessageRegistrator->RegisterHandler(
			this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ nullptr);
	}

	AudioLevelObserver::~AudioLevelObserver()
	{
		// Frees the id so a new observer may register it.
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);
	}

	void AudioLevelObserver::AddProducer(RTC::Producer* producer)
	{
		if (producer->GetKind() != RTC::Media::Kind::AUDIO)
		{
			ThrowTypeError("not an audio Producer");
		}

		// Adding it again changes nothing.
		this->mapProducerDBovs.try_emplace(producer);
	}

	void AudioLevelObserver::RemoveProducer(RTC::Producer* producer)
	{
		this->mapProducerDBovs.erase(producer);
	}

	void AudioLevelObserver::ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet)
	{
		if (IsPaused())
		{
			return;
		}

		uint8_t volume;
		bool voice;

		// Packets without the extension add nothing, and such a producer can fall under
		// MinLevelsPerInterval and be left out of the report.
		if (!packet->ReadSsrcAudioLevel(volume, voice))
		{
			return;
		}

		auto it = this->mapProducerDBovs.find(producer);

		// The router feeds only attached producers that are not paused.
		if (it == this->mapProducerDBovs.end())
		{
			return;
		}

		// The extension carries the level as -dBov, so larger sums mean quieter audio.
		it->second.totalSum += volume;
		++it->second.count;
	}

	void AudioLevelObserver::ProducerPaused(RTC::Producer* producer)
	{
		// Whatever it sent in this interval is dropped with it.
		this->mapProducerDBovs.erase(producer);
	}

	void AudioLevelObserver::ProducerResumed(RTC::Producer* producer)
	{
		this->mapProducerDBovs.try_emplace(producer);
	}

	void AudioLevelObserver::Paused()
	{
		this->periodicTimer->Stop();

		ResetMapProducerDBovs();
		BecomeSilent();
	}

	void AudioLevelObserver::Resumed()
	{
		this->periodicTimer->Restart();
	}

	void AudioLevelObserver::Update()
	{
		// Ascending dBov; an equal dBov goes after those already there.
		absl::btree_multimap<int8_t, RTC::Producer*> mapDBovsProducer;

		for (const auto& [producer, dBovs] : this->mapProducerDBovs)
		{
			// A loud producer that sent only 9 levels in this interval is skipped as if silent.
			if (dBovs.count < MinLevelsPerInterval)
			{
				continue;
			}

			// Truncated: an average of 30.9 is reported as -30.
			const auto average = static_cast<int8_t>(dBovs.totalSum / dBovs.count);
			// Example: a sum of 309 over 10 levels gives average 30 and dBov -30, which a
			// threshold of -50 lets through and a threshold of -20 drops.
			const auto dBov = static_cast<int8_t>(-average);

			if (dBov >= this->threshold)
			{
				mapDBovsProducer.emplace(dBov, producer);
			}
		}

		// Zeroed whether or not anything is reported, so each interval starts from nothing.
		ResetMapProducerDBovs();

		if (mapDBovsProducer.empty())
		{
			BecomeSilent();

			return;
		}

		// Cleared so that the next silent interval emits its event again.
		this->silence = false;

		auto& builder = this->shared->channelNotifier->builder;
		std::vector<flatbuffers::Offset<FBS::AudioLevelObserver::Volume>> volumes;

		volumes.reserve(std::min<size_t>(this->maxEntries, mapDBovsProducer.size()));

		// Loudest first.
		for (auto it = mapDBovsProducer.rbegin();
				 it != mapDBovsProducer.rend() && volumes.size() < this->maxEntries; ++it)
		{
			// Reverse iteration starts at the highest dBov, the one closest to 0, and stops after
			// maxEntries volumes.
			volumes.push_back(
				FBS::AudioLevelObserver::CreateVolumeDirect(builder, it->second->id.c_str(), it->first));
		}

		auto notification = FBS::AudioLevelObserver::CreateVolumesNotificationDirect(builder, &volumes);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::AUDIOLEVELOBSERVER_VOLUMES,
			FBS::Notification::Body::AudioLevelObserver_VolumesNotification, notification);
	}

	void AudioLevelObserver::ResetMapProducerDBovs()
	{
		for (auto& [producer, dBovs] : this->mapProducerDBovs)
		{
			// Keeps every producer key, so attached producers stay counted.
			dBovs = DBovs();
		}
	}

	// One silence event per silent stretch.
	void AudioLevelObserver::BecomeSilent()
	{
		if (this->silence)
		{
			return;
		}

		this->silence = true;

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::AUDIOLEVELOBSERVER_SILENCE);
	}

	void AudioLevelObserver::OnTimer(TimerHandle* /*timer*/)
	{
		Update();
	}
} // namespace RTC
