// Keeps, per media SSRC, at most one pending key-frame request and, with a delay set, one open
// delay window, each an owned heap object in its own map. The public calls add, renew or remove
// entries; the two timer callbacks end or renew them and may call the listener's OnKeyFrameNeeded
// again. Each entry is deleted in the step that erases it.
#define QV_CLASS "RTC::KeyFrameRequestManager"

#include "rtc/routing/KeyFrameRequestManager.hpp"

#include "worker/Logger.hpp"

namespace RTC
{
	KeyFrameRequestManager::KeyFrameRequestManager(Listener* owner, uint32_t delay)
			: listener(owner), keyFrameRequestDelay(delay)
	{
	}

	KeyFrameRequestManager::~KeyFrameRequestManager()
	{
		for (auto& [ssrc, pendingKeyFrameInfo] : this->mapSsrcPendingKeyFrameInfo)
		{
			delete pendingKeyFrameInfo;
		}
		this->mapSsrcPendingKeyFrameInfo.clear();

		for (auto& [ssrc, keyFrameRequestDelayer] : this->mapSsrcKeyFrameRequestDelayer)
		{
			delete keyFrameRequestDelayer;
		}
		this->mapSsrcKeyFrameRequestDelayer.clear();
	}

	void KeyFrameRequestManager::KeyFrameNeeded(uint32_t ssrc)
	{
		// Example, delay 500 ms: a need at 0 ms opens a window and is requested; needs at 100 and
		// 300 ms only set its flag; at 500 ms KeyFrameNeeded runs once for both.
		if (this->keyFrameRequestDelay > 0u)
		{
			auto it = this->mapSsrcKeyFrameRequestDelayer.find(ssrc);

			// Merged into the open window.
			if (it != this->mapSsrcKeyFrameRequestDelayer.end())
			{
				it->second->SetKeyFrameRequested(true);

				return;
			}

			this->mapSsrcKeyFrameRequestDelayer[ssrc] =
				new KeyFrameRequestDelayer(this, ssrc, this->keyFrameRequestDelay);
		}

		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		// One request is outstanding already: it will be repeated if unanswered.
		if (it != this->mapSsrcPendingKeyFrameInfo.end())
		{
			it->second->SetRetryOnTimeout(true);

			return;
		}

		// First need with nothing pending: the entry starts its TimeoutMs wait before the listener
		// is told to send.
		this->mapSsrcPendingKeyFrameInfo[ssrc] = new PendingKeyFrameInfo(this, ssrc);

		this->listener->OnKeyFrameNeeded(this, ssrc);
	}

	void KeyFrameRequestManager::ForceKeyFrameNeeded(uint32_t ssrc)
	{
		if (this->keyFrameRequestDelay > 0u)
		{
			auto it = this->mapSsrcKeyFrameRequestDelayer.find(ssrc);

			// An open window is replaced, dropping the needs merged into it.
			if (it != this->mapSsrcKeyFrameRequestDelayer.end())
			{
				delete it->second;
				this->mapSsrcKeyFrameRequestDelayer.erase(it);
			}

			this->mapSsrcKeyFrameRequestDelayer[ssrc] =
				new KeyFrameRequestDelayer(this, ssrc, this->keyFrameRequestDelay);
		}

		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		// The pending request keeps its entry; its timer starts over and it will be repeated once
		// more if unanswered.
		if (it != this->mapSsrcPendingKeyFrameInfo.end())
		{
			it->second->SetRetryOnTimeout(true);
			it->second->Restart();
		}
		else
		{
			this->mapSsrcPendingKeyFrameInfo[ssrc] = new PendingKeyFrameInfo(this, ssrc);
		}

		// Unlike KeyFrameNeeded, the listener is told in every case.
		this->listener->OnKeyFrameNeeded(this, ssrc);
	}

	void KeyFrameRequestManager::KeyFrameReceived(uint32_t ssrc)
	{
		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		if (it == this->mapSsrcPendingKeyFrameInfo.end())
		{
			return;
		}

		delete it->second;
		this->mapSsrcPendingKeyFrameInfo.erase(it);
	}

	PendingKeyFrameInfo* KeyFrameRequestManager::GetPendingKeyFrameInfo(uint32_t ssrc) const
	{
		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		return it == this->mapSsrcPendingKeyFrameInfo.end() ? nullptr : it->second;
	}

	KeyFrameRequestDelayer* KeyFrameRequestManager::GetKeyFrameRequestDelayer(uint32_t ssrc) const
	{
		auto it = this->mapSsrcKeyFrameRequestDelayer.find(ssrc);

		return it == this->mapSsrcKeyFrameRequestDelayer.end() ? nullptr : it->second;
	}

	void KeyFrameRequestManager::OnKeyFrameRequestTimeout(PendingKeyFrameInfo* pendingKeyFrameInfo)
	{
		auto it = this->mapSsrcPendingKeyFrameInfo.find(pendingKeyFrameInfo->GetSsrc());

		Assert(
			it != this->mapSsrcPendingKeyFrameInfo.end() && it->second == pendingKeyFrameInfo,
			"PendingKeyFrameInfo not present in the map");

		// retryOnTimeout starts true, so a request sent at 0 ms and never answered is repeated at
		// 1000 ms and dropped at 2000 ms, unless a new need set the flag again in between.
		if (!pendingKeyFrameInfo->GetRetryOnTimeout())
		{
			delete pendingKeyFrameInfo;
			this->mapSsrcPendingKeyFrameInfo.erase(it);

			return;
		}

		// The repetition; a further timeout without a new need ends the wait.
		pendingKeyFrameInfo->SetRetryOnTimeout(false);
		pendingKeyFrameInfo->Restart();

		this->listener->OnKeyFrameNeeded(this, pendingKeyFrameInfo->GetSsrc());
	}

	void
	KeyFrameRequestManager::OnKeyFrameDelayTimeout(KeyFrameRequestDelayer* keyFrameRequestDelayer)
	{
		auto it = this->mapSsrcKeyFrameRequestDelayer.find(keyFrameRequestDelayer->GetSsrc());

		Assert(
			it != this->mapSsrcKeyFrameRequestDelayer.end() && it->second == keyFrameRequestDelayer,
			"KeyFrameRequestDelayer not present in the map");

		// Both values are read first because the delete below frees the delayer.
		const uint32_t ssrc = keyFrameRequestDelayer->GetSsrc();
		const bool keyFrameRequested = keyFrameRequestDelayer->GetKeyFrameRequested();

		delete keyFrameRequestDelayer;
		this->mapSsrcKeyFrameRequestDelayer.erase(it);

		// The needs merged into the window run now and open the next one.
		if (keyFrameRequested)
		{
			// The window's entry is already erased, so this call opens a new window rather than
			// merging into the closed one.
			KeyFrameNeeded(ssrc);
		}
	}
} // namespace RTC
