#define QV_CLASS "DepLibWebRTC"

#include "worker/DepLibWebRTC.hpp"

#include <mutex>

#include "rtc/congestion/FieldTrial.hpp"
#include "worker/Logger.hpp"
#include "worker/Settings.hpp"

namespace
{
	std::once_flag GlobalInitOnce;
} // namespace

void DepLibWebRTC::ClassInit()
{
	const auto& fieldTrials = Settings::configuration.libwebrtcFieldTrials;

	LogDebugTag(info, "libwebrtc field trials: \"%s\"", fieldTrials.c_str());

	// The first worker's text holds for the whole process. The registry keeps its
	// own copy, so the text outlives this thread's settings.
	std::call_once(
		GlobalInitOnce,
		[&fieldTrials] { webrtc::field_trial::InitFieldTrialsFromString(fieldTrials.c_str()); });
}

void DepLibWebRTC::ClassDestroy()
{
	// The installed field trials stay for the life of the process.
}
