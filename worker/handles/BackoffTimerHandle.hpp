#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "worker/handles/TimerHandle.hpp"

// A one-shot timer that restarts itself after each expiry, with a fixed
// timeout or one that doubles with each restart, up to an optional cap and for
// an optional number of restarts.
class BackoffTimerHandle : public TimerHandle::Listener
{
public:
	enum class BackoffAlgorithm : uint8_t
	{
		FIXED = 0,
		EXPONENTIAL = 1
	};

	class Listener
	{
	public:
		virtual ~Listener() = default;

	public:
		// The listener may change `baseTimeoutMs` for the coming restarts, or set
		// `stop` to end them.
		virtual void OnTimer(BackoffTimerHandle* backoffTimer, uint64_t& baseTimeoutMs, bool& stop) = 0;
	};

public:
	// Timeouts are kept below 2^63 so that doubling never overflows.
	static constexpr uint64_t MaxTimeoutMs { 9223372036854775807u };

public:
	BackoffTimerHandle(
		Listener* owner, uint64_t baseMs, BackoffAlgorithm algorithm,
		std::optional<uint64_t> maxBackoffMs, std::optional<size_t> restartLimit);
	BackoffTimerHandle(const BackoffTimerHandle&) = delete;
	BackoffTimerHandle& operator=(const BackoffTimerHandle&) = delete;
	~BackoffTimerHandle() override;

public:
	void Start();
	void Stop();
	void SetBaseTimeoutMs(uint64_t baseMs);
	uint64_t ComputeNextTimeoutMs() const;
	bool IsRunning() const { return this->isRunning; }
	uint64_t GetBaseTimeoutMs() const { return this->baseTimeoutMs; }
	// Expiries since the last start.
	size_t GetRestartCount() const { return this->restartCount; }
	std::optional<size_t> GetMaxRestarts() const { return this->maxRestarts; }
	// The inner one-shot timer, so that tests can fire it as the loop would.
	TimerHandle* GetTimer() const { return this->timer; }

	// TimerHandle::Listener.
public:
	void OnTimer(TimerHandle* timer) override;

private:
	Listener* listener { nullptr };
	uint64_t baseTimeoutMs { 0u };
	BackoffAlgorithm backoffAlgorithm;
	std::optional<uint64_t> maxBackoffTimeoutMs;
	std::optional<size_t> maxRestarts;
	TimerHandle* timer { nullptr }; // owned
	bool isRunning { false };
	size_t restartCount { 0u };
	// Set while the listener runs; tells OnTimer that the listener deleted us.
	bool* deletedDuringCallback { nullptr };
};
