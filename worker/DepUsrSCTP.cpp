#define QV_CLASS "DepUsrSCTP"

#include "worker/DepUsrSCTP.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <usrsctp.h>

#include "rtc/transports/SctpAssociation.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/CallbackGuard.hpp"

namespace
{
	// Guards the library's set-up and teardown, the user count and the registry:
	// workers on several threads create and find associations concurrently.
	std::mutex GlobalSyncMutex;
	size_t GlobalInstances { 0u };

	// One tick at a time in the whole process: the library's timer queue is
	// process-wide and its tick handler must not be entered by two threads at
	// once. Not GlobalSyncMutex, which the output callback takes while a tick
	// runs; the order is GlobalTimersMutex, then GlobalSyncMutex.
	std::mutex GlobalTimersMutex;
	DepUsrSCTP::TimersHandler GlobalTimersHandler { usrsctp_handle_timers };

	constexpr size_t DebugBufferSize { 10000u };

	int onSendSctpData(void* addr, void* buffer, size_t length, uint8_t /*tos*/, uint8_t /*setDf*/)
	{
		// The association's id is its AF_CONN address.
		auto* sctpAssociation = DepUsrSCTP::RetrieveSctpAssociation(reinterpret_cast<uintptr_t>(addr));

		if (!sctpAssociation)
		{
			LogWarnTag(sctp, "no SctpAssociation found");

			return -1;
		}

		Utils::CallbackGuard::Run(
			QV_CLASS "::onSendSctpData", nullptr,
			[&] { sctpAssociation->OnUsrSctpSendSctpData(buffer, length); });

		return 0;
	}

	void sctpDebug(const char* text)
	{
		LogDebugTag(sctp, "%s", text);
	}

	void sctpDebugPrinter(const char* format, ...) __attribute__((format(printf, 1, 2)));

	// The library's debug printer.
	void sctpDebugPrinter(const char* format, ...)
	{
		char buffer[DebugBufferSize];
		va_list ap;

		va_start(ap, format);
		const int written = std::vsnprintf(buffer, sizeof(buffer), format, ap);
		va_end(ap);

		if (written < 0)
		{
			return;
		}

		// Drops the library's line break (of cut text: its last character).
		const size_t len = std::min(static_cast<size_t>(written), sizeof(buffer) - 1u);

		if (len > 0u)
		{
			buffer[len - 1u] = '\0';
		}

		Utils::CallbackGuard::Run(QV_CLASS "::sctpDebug", nullptr, [&] { sctpDebug(buffer); });
	}
} // namespace

/* Class variables. */

uint64_t DepUsrSCTP::numSctpAssociations { 0u };
uint64_t DepUsrSCTP::nextSctpAssociationId { 0u };
absl::flat_hash_map<uint64_t, RTC::SctpAssociation*> DepUsrSCTP::mapIdSctpAssociation;
uint64_t DepUsrSCTP::lastTickMs { 0u };
thread_local DepUsrSCTP::Checker* DepUsrSCTP::checker { nullptr };
thread_local uint64_t DepUsrSCTP::threadSctpAssociations { 0u };

/* Class methods. */

void DepUsrSCTP::ClassInit()
{
	LogDebugTag(info, "usrsctp");

	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	if (GlobalInstances == 0u)
	{
		usrsctp_init_nothreads(0, onSendSctpData, sctpDebugPrinter);
		// Explicit congestion notification off.
		usrsctp_sysctl_set_sctp_ecn_enable(0);
	}

	++GlobalInstances;
}

void DepUsrSCTP::ClassDestroy()
{
	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	Assert(GlobalInstances > 0u, "usrsctp is not initialised");

	if (--GlobalInstances > 0u)
	{
		return;
	}

	if (usrsctp_finish() != 0)
	{
		LogError("usrsctp_finish() failed");
	}

	DepUsrSCTP::numSctpAssociations = 0u;
	DepUsrSCTP::nextSctpAssociationId = 0u;
	DepUsrSCTP::mapIdSctpAssociation.clear();
	DepUsrSCTP::lastTickMs = 0u;
}

void DepUsrSCTP::CreateChecker()
{
	Assert(DepUsrSCTP::checker == nullptr, "Checker already created");

	DepUsrSCTP::checker = new DepUsrSCTP::Checker();
}

void DepUsrSCTP::CloseChecker()
{
	Assert(DepUsrSCTP::checker != nullptr, "Checker not created");

	delete DepUsrSCTP::checker;
	DepUsrSCTP::checker = nullptr;
}

uint64_t DepUsrSCTP::GetNextSctpAssociationId()
{
	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	// 0 is never an id, and an id in use is never handed out again.
	if (DepUsrSCTP::nextSctpAssociationId == 0u)
	{
		DepUsrSCTP::nextSctpAssociationId = 1u;
	}

	while (DepUsrSCTP::mapIdSctpAssociation.contains(DepUsrSCTP::nextSctpAssociationId))
	{
		if (++DepUsrSCTP::nextSctpAssociationId == 0u)
		{
			DepUsrSCTP::nextSctpAssociationId = 1u;
		}
	}

	return DepUsrSCTP::nextSctpAssociationId++;
}

void DepUsrSCTP::RegisterSctpAssociation(RTC::SctpAssociation* sctpAssociation)
{
	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	Assert(DepUsrSCTP::checker != nullptr, "Checker not created");

	auto it = DepUsrSCTP::mapIdSctpAssociation.find(sctpAssociation->GetId());

	Assert(
		it == DepUsrSCTP::mapIdSctpAssociation.end(),
		"the id of the SctpAssociation is already in the map");

	DepUsrSCTP::mapIdSctpAssociation[sctpAssociation->GetId()] = sctpAssociation;
	++DepUsrSCTP::numSctpAssociations;

	if (++DepUsrSCTP::threadSctpAssociations == 1u)
	{
		DepUsrSCTP::checker->Start();
	}
}

void DepUsrSCTP::DeregisterSctpAssociation(RTC::SctpAssociation* sctpAssociation)
{
	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	Assert(DepUsrSCTP::checker != nullptr, "Checker not created");

	const size_t found = DepUsrSCTP::mapIdSctpAssociation.erase(sctpAssociation->GetId());

	Assert(found > 0, "SctpAssociation not found");
	Assert(DepUsrSCTP::numSctpAssociations > 0u, "numSctpAssociations was not higher than 0");
	Assert(DepUsrSCTP::threadSctpAssociations > 0u, "SctpAssociation not registered on this thread");

	if (--DepUsrSCTP::numSctpAssociations == 0u)
	{
		// The time without associations is not the library's to count.
		DepUsrSCTP::lastTickMs = 0u;
	}

	if (--DepUsrSCTP::threadSctpAssociations == 0u)
	{
		DepUsrSCTP::checker->Stop();
	}
}

RTC::SctpAssociation* DepUsrSCTP::RetrieveSctpAssociation(uint64_t id)
{
	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	auto it = DepUsrSCTP::mapIdSctpAssociation.find(id);

	return it == DepUsrSCTP::mapIdSctpAssociation.end() ? nullptr : it->second;
}

uint32_t DepUsrSCTP::TakeElapsedMs(uint64_t nowMs)
{
	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	// Another thread's tick may already have counted up to a later time.
	if (DepUsrSCTP::lastTickMs == 0u || nowMs <= DepUsrSCTP::lastTickMs)
	{
		DepUsrSCTP::lastTickMs = std::max(DepUsrSCTP::lastTickMs, nowMs);

		return 0u;
	}

	const auto elapsed = static_cast<uint32_t>(nowMs - DepUsrSCTP::lastTickMs);

	DepUsrSCTP::lastTickMs = nowMs;

	return elapsed;
}

DepUsrSCTP::TimersHandler DepUsrSCTP::SetTimersHandler(TimersHandler handler)
{
	const std::lock_guard<std::mutex> lock(GlobalTimersMutex);

	const TimersHandler previous = GlobalTimersHandler;

	GlobalTimersHandler = handler ? handler : usrsctp_handle_timers;

	return previous;
}

/* DepUsrSCTP::Checker. */

DepUsrSCTP::Checker::Checker() : timer(new TimerHandle(this)) {}

DepUsrSCTP::Checker::~Checker()
{
	delete this->timer;
}

void DepUsrSCTP::Checker::Start()
{
	LogDebugTag(sctp, "usrsctp periodic check started");

	this->timer->Start(IntervalMs, IntervalMs);
}

void DepUsrSCTP::Checker::Stop()
{
	LogDebugTag(sctp, "usrsctp periodic check stopped");

	this->timer->Stop();
}

void DepUsrSCTP::Checker::OnTimer(TimerHandle* /*timer*/)
{
	// Taking the time and handing it over form one step, so that the library
	// never sees a later tick's time before an earlier tick's.
	const std::lock_guard<std::mutex> lock(GlobalTimersMutex);

	GlobalTimersHandler(DepUsrSCTP::TakeElapsedMs(DepLibUV::NowMs()));
}
