// Reference-counts libsrtp's process-wide set-up. Each worker pairs ClassInit with ClassDestroy
// under one mutex, so srtp_init runs only for the first live user and srtp_shutdown only when the
// count drops back to zero. Status codes are turned into text through a fixed table, with a shared
// fallback text for codes outside it.
#define QV_CLASS "DepLibSRTP"

#include "worker/DepLibSRTP.hpp"

#include <cstdint>
#include <mutex>

#include <srtp2/srtp.h>

#include "worker/Logger.hpp"

namespace
{
	// Workers on several threads start and stop independently; the first to start
	// initialises libsrtp and the last to stop shuts it down.
	std::mutex GlobalSyncMutex;
	// Number of workers between ClassInit and ClassDestroy; read and changed only under
	// GlobalSyncMutex.
	int64_t GlobalInstances { 0 };

	// Returned by reference, so it must be a lasting object rather than a temporary.
	const std::string UnknownError { "unknown libsrtp error" };
} // namespace

// Entry i is the text of status code i, so the order must follow libsrtp's status enum.
const std::array<std::string, 30> DepLibSRTP::ErrorCode2String = {
	"nothing to report",
	"unspecified failure",
	"unsupported parameter",
	"couldn't allocate memory",
	"couldn't deallocate properly",
	"couldn't initialize",
	"can't process as much data as requested",
	"authentication failure",
	"cipher failure",
	"replay check failed (bad index)",
	"replay check failed (index too old)",
	"algorithm failed test routine",
	"unsupported operation",
	"no appropriate context found",
	"unable to perform desired validation",
	"can't use key any more",
	"error in use of socket",
	"error in use POSIX signals",
	"nonce check failed",
	"couldn't read data",
	"couldn't write data",
	"error parsing data",
	"error encoding data",
	"error while using semaphores",
	"error while using pfkey",
	"error MKI present in packet is invalid",
	"packet index is too old to consider",
	"packet index advanced, reset needed",
	"out buffer is too small",
	"unsupported cryptex operation",
};

void DepLibSRTP::ClassInit()
{
	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	if (GlobalInstances == 0)
	{
		LogDebugTag(info, "libsrtp version: \"%s\"", srtp_get_version_string());

		const srtp_err_status_t status = srtp_init();

		if (status != srtp_err_status_ok)
		{
			ThrowError("srtp_init() failed: %s", DepLibSRTP::GetErrorString(status).c_str());
		}
	}

	++GlobalInstances;
}

void DepLibSRTP::ClassDestroy()
{
	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	Assert(GlobalInstances > 0, "libsrtp is not initialised");

	// Other workers still registered keep the library up.
	if (--GlobalInstances > 0)
	{
		return;
	}

	const srtp_err_status_t status = srtp_shutdown();

	if (status != srtp_err_status_ok)
	{
		// A failed shutdown is only logged; the count is already zero, so the next ClassInit
		// initialises again.
		LogError("srtp_shutdown() failed: %s", DepLibSRTP::GetErrorString(status).c_str());
	}
}

const std::string& DepLibSRTP::GetErrorString(int code)
{
	// Negative codes and codes from 30 up give the unknown text; for example 29 returns the last
	// entry and 30 the fallback.
	if (code < 0 || static_cast<size_t>(code) >= DepLibSRTP::ErrorCode2String.size())
	{
		return UnknownError;
	}

	return DepLibSRTP::ErrorCode2String[static_cast<size_t>(code)];
}
