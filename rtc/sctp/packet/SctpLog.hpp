/*
 * Both macros are wrapped in do/while (false) so each acts as a single statement, for example
 * after an if without braces. The text is formatted into Logger::buffer with snprintf and its
 * result is passed to Logger::Send. desc is pasted next to the prefix literal, so it must be a
 * string literal.
 */
#pragma once

// Log lines of the SCTP wire classes written from code shared by many classes
// (the ConcreteTLV shape): the class ("RTC::SCTP::" and its short name) and the
// method are given instead of taken from QV_CLASS and __func__.

#include <cstdio>

#include "worker/Logger.hpp"

// Logs only when the warn level and the sctp tag are both enabled. __VA_OPT__ drops the comma, so
// a call with no format arguments compiles.
#define SctpLogWarn(name, method, desc, ...)                                                       \
	do                                                                                               \
	{                                                                                                \
		QV_LOG_CONFIGURATION();                                                                        \
		if (QV_LOG_WARN_ENABLED() && qvLogConfiguration.logTags.sctp)                                  \
		{                                                                                              \
			Logger::Send(std::snprintf(                                                                  \
				Logger::buffer, Logger::BufferSize, "WRTC::SCTP::%s::%s() | " desc, name,                  \
				method __VA_OPT__(, ) __VA_ARGS__));                                                       \
		}                                                                                              \
	} while (false)

// The error line depends only on the error level, not on the sctp tag. The throw always happens,
// whether or not the line was logged.
#define SctpThrowTypeError(name, method, desc)                                                     \
	do                                                                                               \
	{                                                                                                \
		QV_LOG_CONFIGURATION();                                                                        \
		if (QV_LOG_ERROR_ENABLED())                                                                    \
		{                                                                                              \
			Logger::Send(std::snprintf(                                                                  \
				Logger::buffer, Logger::BufferSize,                                                        \
				"ERTC::SCTP::%s::%s() | throwing QuorvelTypeError: " desc, name, method));                 \
		}                                                                                              \
		throw QuorvelTypeError(desc);                                                                  \
	} while (false)
