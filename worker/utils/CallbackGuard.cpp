// Handles a throw caught by Run: with no receive tag the assertion fails; otherwise a warning is
// logged when warnings and that tag are enabled.
#define QV_CLASS "Utils::CallbackGuard"

#include "worker/utils/CallbackGuard.hpp"

#include "worker/Logger.hpp"

namespace Utils
{
	void CallbackGuard::OnException(
		const char* callback, bool Settings::LogTags::*receiveTag, const char* what) noexcept
	{
		Assert(receiveTag != nullptr, "%s threw: %s", callback, what);

		QV_LOG_CONFIGURATION();

		if (QV_LOG_WARN_ENABLED() && qvLogConfiguration.logTags.*receiveTag)
		{
			QV_LOG_LINE("W", "%s threw, input dropped: %s", callback, what);
		}
	}
} // namespace Utils
