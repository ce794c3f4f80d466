/*
 * Each thread formats a line into its own buffer and hands it to the sink that ClassInit
 * registered for that thread. A thread with no sink drops its lines. Statements gated by level
 * read Settings::configuration, while dump, abort and assertion statements write at any level.
 * Throwing statements format the exception text again in QuorvelError::buffer, so the log line
 * carries a "throwing" prefix that the exception text lacks. Lines that must not depend on the
 * sink go to standard error instead.
 */
#pragma once

// Log statements. Each source file defines QV_CLASS (its class label) before
// including this header. The level and tag tests come first, so a line that is
// not written costs one compare and evaluates none of its arguments. Each
// statement binds the thread's configuration once: every access to a
// dynamically initialised thread-local goes through its init wrapper, so the
// tag test then costs no second call.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "worker/LogSink.hpp"
#include "worker/QuorvelError.hpp"
#include "worker/QuorvelTypeError.hpp"
#include "worker/Settings.hpp"

// Holds static state only: the per-thread members let several workers log at once, each to its own
// sink, without sharing a buffer.
class Logger
{
public:
	// Room for the longest line plus its NUL: snprintf cuts longer lines to 49999 characters.
	static constexpr size_t BufferSize { 50000 };

public:
	// Binds `sink` to the calling thread only. A thread that never calls it, or that passes null,
	// drops every line.
	static void ClassInit(LogSink* sink);

	// Sends the line formatted in `buffer`; `written` is the formatter's result.
	static void Send(int written)
	{
		// A negative result means the formatter failed, and no sink means ClassInit did not give
		// this thread one. In either case the line is dropped without a trace.
		if (written < 0 || !Logger::channel)
		{
			return;
		}

		// The length is passed uncut. A 60000-character line arrives as its first 49999 characters
		// with a length of 60000, so the length can exceed what the buffer holds.
		Logger::channel->SendLog(Logger::buffer, static_cast<uint32_t>(written));
	}

public:
	// Read once from libuv while the process initialises its statics, and shared by all threads.
	static const uint64_t pid;
	// Null until ClassInit runs on this thread.
	static thread_local LogSink* channel;
	// Every line on a thread overwrites this buffer, so the pointer SendLog receives stays valid
	// only until the next line on the same thread.
	static thread_local char buffer[BufferSize];
};

#ifndef QV_CLASS
// Used by files that define no label of their own before including this header.
#define QV_CLASS "quorvel-worker"
#endif

// Each statement declares this inside its own do-block, so any number of statements can share one
// function without the name clashing.
#define QV_LOG_CONFIGURATION()                                                                     \
	const Settings::Configuration& qvLogConfiguration = Settings::configuration
// Only the highest level writes debug lines.
#define QV_LOG_DEBUG_ENABLED() (qvLogConfiguration.logLevel == LogLevel::DEBUG)
// True at WARN or DEBUG.
#define QV_LOG_WARN_ENABLED() (qvLogConfiguration.logLevel >= LogLevel::WARN)
// True at any level but NONE, so ERROR, WARN and DEBUG all write errors.
#define QV_LOG_ERROR_ENABLED() (qvLogConfiguration.logLevel != LogLevel::NONE)

// `desc` must be a string literal, because it is pasted into the format. The letter runs straight
// into the label: in Settings::SetLogLevel, QV_LOG_LINE("E", "bad %d", 5) writes
// "ESettings::SetLogLevel() | bad 5". __VA_OPT__ adds the comma only when arguments are given.
#define QV_LOG_LINE(letter, desc, ...)                                                             \
	Logger::Send(std::snprintf(                                                                      \
		Logger::buffer, Logger::BufferSize, letter "%s::%s() | " desc, QV_CLASS,                       \
		__func__ __VA_OPT__(, ) __VA_ARGS__))

// `tag` names a member of the configuration's logTags. The level test runs first, so at any level
// below DEBUG the tag is never read.
#define LogDebugTag(tag, desc, ...)                                                                \
	do                                                                                               \
	{                                                                                                \
		QV_LOG_CONFIGURATION();                                                                        \
		if (QV_LOG_DEBUG_ENABLED() && qvLogConfiguration.logTags.tag)                                  \
		{                                                                                              \
			QV_LOG_LINE("D", desc __VA_OPT__(, ) __VA_ARGS__);                                           \
		}                                                                                              \
	} while (false)

// Writes the line when either tag is on; the second tag is read only when the first is off.
#define LogDebugTag2(tag1, tag2, desc, ...)                                                        \
	do                                                                                               \
	{                                                                                                \
		QV_LOG_CONFIGURATION();                                                                        \
		if (                                                                                           \
			QV_LOG_DEBUG_ENABLED() &&                                                                    \
			(qvLogConfiguration.logTags.tag1 || qvLogConfiguration.logTags.tag2))                        \
		{                                                                                              \
			QV_LOG_LINE("D", desc __VA_OPT__(, ) __VA_ARGS__);                                           \
		}                                                                                              \
	} while (false)

// A warning needs level WARN or DEBUG plus its tag, so unlike errors it is silenced by leaving the
// tag off.
#define LogWarnTag(tag, desc, ...)                                                                 \
	do                                                                                               \
	{                                                                                                \
		QV_LOG_CONFIGURATION();                                                                        \
		if (QV_LOG_WARN_ENABLED() && qvLogConfiguration.logTags.tag)                                   \
		{                                                                                              \
			QV_LOG_LINE("W", desc __VA_OPT__(, ) __VA_ARGS__);                                           \
		}                                                                                              \
	} while (false)

// Either tag is enough, as in LogDebugTag2.
#define LogWarnTag2(tag1, tag2, desc, ...)                                                         \
	do                                                                                               \
	{                                                                                                \
		QV_LOG_CONFIGURATION();                                                                        \
		if (                                                                                           \
			QV_LOG_WARN_ENABLED() &&                                                                     \
			(qvLogConfiguration.logTags.tag1 || qvLogConfiguration.logTags.tag2))                        \
		{                                                                                              \
			QV_LOG_LINE("W", desc __VA_OPT__(, ) __VA_ARGS__);                                           \
		}                                                                                              \
	} while (false)

// Has no tag test: errors are written at every level except NONE.
#define LogError(desc, ...)                                                                        \
	do                                                                                               \
	{                                                                                                \
		QV_LOG_CONFIGURATION();                                                                        \
		if (QV_LOG_ERROR_ENABLED())                                                                    \
		{                                                                                              \
			QV_LOG_LINE("E", desc __VA_OPT__(, ) __VA_ARGS__);                                           \
		}                                                                                              \
	} while (false)

// Dump lines are written at every level: "X", two spaces per indentation level,
// then the text.
#define LogDump(indentation, desc, ...)                                                            \
	do                                                                                               \
	{                                                                                                \
		Logger::Send(std::snprintf(                                                                    \
			Logger::buffer, Logger::BufferSize, "X%*s" desc, static_cast<int>((indentation)*2),          \
			"" __VA_OPT__(, ) __VA_ARGS__));                                                             \
	} while (false)

// Goes to standard error rather than the sink, with no level letter and a newline of its own, and
// is flushed at once; the level test still applies.
#define LogErrorStd(desc, ...)                                                                     \
	do                                                                                               \
	{                                                                                                \
		QV_LOG_CONFIGURATION();                                                                        \
		if (QV_LOG_ERROR_ENABLED())                                                                    \
		{                                                                                              \
			std::fprintf(                                                                                \
				stderr, "%s::%s() | " desc "\n", QV_CLASS, __func__ __VA_OPT__(, ) __VA_ARGS__);           \
			std::fflush(stderr);                                                                         \
		}                                                                                              \
	} while (false)

// When errors are enabled, the arguments are evaluated twice: once for the log line and once for
// the exception text. The text is `desc` alone, cut to 1999 characters, with neither label nor
// "throwing" prefix. For example, ThrowError("port %d", 5) logs "E<label>::<function>() | throwing
// QuorvelError: port 5" and throws with "port 5".
#define QV_THROW(type, desc, ...)                                                                  \
	do                                                                                               \
	{                                                                                                \
		QV_LOG_CONFIGURATION();                                                                        \
		if (QV_LOG_ERROR_ENABLED())                                                                    \
		{                                                                                              \
			QV_LOG_LINE("E", "throwing " #type ": " desc __VA_OPT__(, ) __VA_ARGS__);                    \
		}                                                                                              \
		std::snprintf(                                                                                 \
			QuorvelError::buffer, QuorvelError::BufferSize, desc __VA_OPT__(, ) __VA_ARGS__);            \
		throw type(QuorvelError::buffer);                                                              \
	} while (false)

// Because QuorvelTypeError derives from QuorvelError, a handler that catches QuorvelError also
// catches what ThrowTypeError throws.
#define ThrowError(desc, ...) QV_THROW(QuorvelError, desc __VA_OPT__(, ) __VA_ARGS__)

// Throws QuorvelTypeError, for invalid arguments and values.
#define ThrowTypeError(desc, ...) QV_THROW(QuorvelTypeError, desc __VA_OPT__(, ) __VA_ARGS__)

// Where the channel may be failing or is not there yet: the line goes to
// standard error.
#define QV_THROW_STD(type, desc, ...)                                                              \
	do                                                                                               \
	{                                                                                                \
		QV_LOG_CONFIGURATION();                                                                        \
		if (QV_LOG_ERROR_ENABLED())                                                                    \
		{                                                                                              \
			std::fprintf(                                                                                \
				stderr, "%s::%s() | throwing " #type ": " desc "\n", QV_CLASS,                             \
				__func__ __VA_OPT__(, ) __VA_ARGS__);                                                      \
			std::fflush(stderr);                                                                         \
		}                                                                                              \
		std::snprintf(                                                                                 \
			QuorvelError::buffer, QuorvelError::BufferSize, desc __VA_OPT__(, ) __VA_ARGS__);            \
		throw type(QuorvelError::buffer);                                                              \
	} while (false)

// Throws the same exception as ThrowError; only the log line goes to standard error.
#define ThrowErrorStd(desc, ...) QV_THROW_STD(QuorvelError, desc __VA_OPT__(, ) __VA_ARGS__)

// Throws the same exception as ThrowTypeError, logged to standard error.
#define ThrowTypeErrorStd(desc, ...) QV_THROW_STD(QuorvelTypeError, desc __VA_OPT__(, ) __VA_ARGS__)

// Written to standard error at every level, after which the process ends without unwinding: no
// destructor or catch block runs.
#define QV_ABORT(desc, ...)                                                                        \
	do                                                                                               \
	{                                                                                                \
		std::fprintf(                                                                                  \
			stderr, "(ABORT) %s::%s() | " desc "\n", QV_CLASS, __func__ __VA_OPT__(, ) __VA_ARGS__);     \
		std::fflush(stderr);                                                                           \
		std::abort();                                                                                  \
	} while (false)

// Never returns, so code after it in the same branch is never reached.
#define Abort(desc, ...) QV_ABORT(desc __VA_OPT__(, ) __VA_ARGS__)

// The condition is evaluated once and also printed as written. Assert(x > 0, "x=%d", x) with x at
// -1 ends the process after writing "(ABORT) <label>::<function>() | failed assertion `x > 0`:
// x=-1".
#define Assert(condition, desc, ...)                                                               \
	do                                                                                               \
	{                                                                                                \
		if (!(condition))                                                                              \
		{                                                                                              \
			QV_ABORT("failed assertion `%s`: " desc, #condition __VA_OPT__(, ) __VA_ARGS__);             \
		}                                                                                              \
	} while (false)

// Despite the "(ABORT)" text, the process goes on: the message is written to standard error and
// then thrown as std::runtime_error, which a catch of QuorvelError does not catch. The static
// buffer is declared inside the expansion, so each use site has its own 50000-byte buffer per
// thread.
#define AssertThrow(condition, desc, ...)                                                          \
	do                                                                                               \
	{                                                                                                \
		if (!(condition))                                                                              \
		{                                                                                              \
			std::fprintf(                                                                                \
				stderr, "(ABORT) %s::%s() | failed assertion `%s`: " desc "\n", QV_CLASS, __func__,        \
				#condition __VA_OPT__(, ) __VA_ARGS__);                                                    \
			std::fflush(stderr);                                                                         \
			static thread_local char assertThrowBuffer[Logger::BufferSize];                              \
			std::snprintf(                                                                               \
				assertThrowBuffer, Logger::BufferSize, "(ABORT) %s::%s() | failed assertion `%s`: " desc,  \
				QV_CLASS, __func__, #condition __VA_OPT__(, ) __VA_ARGS__);                                \
			throw std::runtime_error(assertThrowBuffer);                                                 \
		}                                                                                              \
	} while (false)
