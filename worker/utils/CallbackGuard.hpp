#pragma once

#include <exception>

#include "worker/Settings.hpp"

namespace Utils
{
	// The one boundary between the C libraries (libuv, usrsctp, OpenSSL, libsrtp)
	// and the worker code they call back into. An exception must not unwind
	// through their frames: they would be left half way through their own work.
	// So every trampoline that reaches worker code runs it here:
	//
	//   Utils::CallbackGuard::Run(QV_CLASS "::onRecv", &Settings::LogTags::rtp, [&] { ... });
	//
	// A receive callback names the log tag of its input: a throw drops that input
	// with a warning and the loop goes on. Any other callback passes nullptr: a
	// throw there is a broken invariant and aborts with the assertion line.
	class CallbackGuard
	{
	public:
		template <typename Fn>
		static void Run(const char* callback, bool Settings::LogTags::*receiveTag, Fn&& fn) noexcept
		{
			try
			{
				fn();
			}
			catch (const std::exception& error)
			{
				CallbackGuard::OnException(callback, receiveTag, error.what());
			}
			catch (...)
			{
				CallbackGuard::OnException(callback, receiveTag, "unknown exception");
			}
		}

	private:
		static void OnException(
			const char* callback, bool Settings::LogTags::*receiveTag, const char* what) noexcept;
	};
} // namespace Utils
