/*
 * Defines the logger's process id and each thread's sink and line buffer.
 */
#include "worker/Logger.hpp"

#include <uv.h>

const uint64_t Logger::pid { static_cast<uint64_t>(uv_os_getpid()) };
thread_local LogSink* Logger::channel { nullptr };
thread_local char Logger::buffer[Logger::BufferSize];

void Logger::ClassInit(LogSink* sink)
{
	Logger::channel = sink;
}
