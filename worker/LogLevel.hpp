/*
 * Log verbosity levels, ordered so that a higher value writes more lines.
 */
#pragma once

#include <cstdint>

enum class LogLevel : uint8_t
{
	NONE = 0,
	ERROR = 1,
	WARN = 2,
	DEBUG = 3
};
