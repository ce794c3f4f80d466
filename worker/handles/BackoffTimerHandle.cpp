#define QV_CLASS "BackoffTimerHandle"

#include "worker/handles/BackoffTimerHandle.hpp"

#include "worker/Logger.hpp"

namespace
{
	// A value this large would reach 2^63 or more when doubled.
	constexpr uint64_t NoMoreDoublingMs { uint64_t { 1u } << 62 };
} // namespace

BackoffTimerHandle::BackoffTimerHandle(
	Listener* owner, uint64_t baseMs, BackoffAlgorithm algorithm,
	std::optional<uint64_t> maxBackoffMs, std::optional<size_t> restartLimit)
		: listener(owner), backoffAlgorithm(algorithm), maxBackoffTimeoutMs(maxBackoffMs),
			maxRestarts(restartLimit)
{
	this->SetBaseTimeoutMs(baseMs);

	this->timer = new TimerHandle(this);
}

BackoffTimerHandle::~BackoffTimerHandle()
{
	if (this->deletedDuringCallback)
	{
		*this->deletedDuringCallback = true;
	}

	delete this->timer;
}

void BackoffTimerHandle::Start()
{
	this->timer->Start(this->baseTimeoutMs, 0u);

	this->isRunning = true;
	this->restartCount = 0u;
}

void BackoffTimerHandle::Stop()
{
	this->timer->Stop();

	this->isRunning = false;
	this->restartCount = 0u;
}

void BackoffTimerHandle::SetBaseTimeoutMs(uint64_t baseMs)
{
	if (baseMs > MaxTimeoutMs)
	{
		ThrowError(
			"base timeout (%llu ms) cannot be greater than %llu ms",
			static_cast<unsigned long long>(baseMs), static_cast<unsigned long long>(MaxTimeoutMs));
	}

	this->baseTimeoutMs = baseMs;
}

uint64_t BackoffTimerHandle::ComputeNextTimeoutMs() const
{
	if (this->backoffAlgorithm == BackoffAlgorithm::FIXED || this->restartCount == 0u)
	{
		return this->baseTimeoutMs;
	}

	uint64_t timeoutMs = this->baseTimeoutMs;

	// Stops as soon as the value reaches a limit, so a long run of restarts costs
	// at most 62 doublings.
	for (size_t doublings { 0u }; doublings < this->restartCount && timeoutMs != 0u; ++doublings)
	{
		timeoutMs = timeoutMs >= NoMoreDoublingMs ? MaxTimeoutMs : timeoutMs * 2u;

		if (this->maxBackoffTimeoutMs && timeoutMs > *this->maxBackoffTimeoutMs)
		{
			return *this->maxBackoffTimeoutMs;
		}

		if (timeoutMs == MaxTimeoutMs)
		{
			break;
		}
	}

	return timeoutMs;
}

void BackoffTimerHandle::OnTimer(TimerHandle* /*timer*/)
{
	++this->restartCount;

	this->isRunning = !this->maxRestarts || this->restartCount <= *this->maxRestarts;

	uint64_t baseMs = this->baseTimeoutMs;
	bool stop { false };
	bool deleted { false };

	this->deletedDuringCallback = &deleted;
	this->listener->OnTimer(this, baseMs, stop);

	// A listener that deletes the timer need not also ask to stop it.
	if (deleted)
	{
		return;
	}

	this->deletedDuringCallback = nullptr;

	if (stop)
	{
		return;
	}

	// This runs inside a libuv callback, which no exception may cross: an
	// over-large base from the listener ends the run instead of throwing.
	if (baseMs > MaxTimeoutMs)
	{
		LogError(
			"base timeout (%llu ms) cannot be greater than %llu ms",
			static_cast<unsigned long long>(baseMs), static_cast<unsigned long long>(MaxTimeoutMs));

		this->isRunning = false;

		return;
	}

	this->baseTimeoutMs = baseMs;

	if (!this->isRunning)
	{
		return;
	}

	this->timer->Start(this->ComputeNextTimeoutMs(), 0u);
}
