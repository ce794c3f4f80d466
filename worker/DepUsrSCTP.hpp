#pragma once

#include <cstdint>

#include <absl/container/flat_hash_map.h>

#include "worker/handles/TimerHandle.hpp"

namespace RTC
{
	class SctpAssociation;
} // namespace RTC

// usrsctp without threads of its own, shared by the workers of the process:
// set up by the first worker and finished by the last, with the registry that
// maps the library's association ids to associations. Each worker thread has a
// checker whose timer drives the library's timers while that thread has
// associations.
//
// The library's timers are process-wide: whichever thread's checker ticks
// hands over only the time no tick of any thread has handed over yet, so time
// is never counted twice however many checkers run, and the ticks of all
// threads enter the library one at a time.
class DepUsrSCTP
{
public:
	// What a tick calls with the milliseconds it hands over: the library's
	// timer entry.
	using TimersHandler = void (*)(uint32_t elapsedMs);

	class Checker : public TimerHandle::Listener
	{
	public:
		static constexpr uint64_t IntervalMs { 10u };

	public:
		Checker();
		Checker(const Checker&) = delete;
		Checker& operator=(const Checker&) = delete;
		~Checker() override;

	public:
		void Start();
		void Stop();
		bool IsRunning() const { return this->timer->IsActive(); }
		TimerHandle* GetTimer() const { return this->timer; }

		// TimerHandle::Listener.
	public:
		void OnTimer(TimerHandle* timer) override;

	private:
		TimerHandle* timer { nullptr }; // owned
	};

public:
	static void ClassInit();
	static void ClassDestroy();
	static void CreateChecker();
	static void CloseChecker();
	// This thread's checker, or null.
	static Checker* GetChecker() { return DepUsrSCTP::checker; }
	static uint64_t GetNextSctpAssociationId();
	static void RegisterSctpAssociation(RTC::SctpAssociation* sctpAssociation);
	static void DeregisterSctpAssociation(RTC::SctpAssociation* sctpAssociation);
	static RTC::SctpAssociation* RetrieveSctpAssociation(uint64_t id);
	// Milliseconds since the last tick of any thread (0 for the first tick since
	// the process had no association), and `nowMs` becomes the last tick.
	static uint32_t TakeElapsedMs(uint64_t nowMs);
	// Puts `handler` in place of the library's timer entry (null: the library's
	// again) and returns the previous one. Only tests call it, to watch the
	// ticks of several threads.
	static TimersHandler SetTimersHandler(TimersHandler handler);

private:
	// Process-wide, under the registry mutex of the source file.
	static uint64_t numSctpAssociations;
	// 0: the next id handed out is 1.
	static uint64_t nextSctpAssociationId;
	static absl::flat_hash_map<uint64_t, RTC::SctpAssociation*> mapIdSctpAssociation;
	// Loop time of the last tick of any thread; 0 when none since the process
	// had no association.
	static uint64_t lastTickMs;

	static thread_local Checker* checker; // owned
	// Associations registered on this thread: its checker runs while there are any.
	static thread_local uint64_t threadSctpAssociations;
};
