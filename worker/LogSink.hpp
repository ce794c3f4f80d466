#pragma once

#include <cstdint>

// Where the logger sends the lines of its thread: the control channel in the
// worker, a capturing sink in tests.
class LogSink
{
public:
	virtual ~LogSink() = default;

public:
	// The line is NUL-terminated; `messageLen` is the formatter's full length,
	// which may exceed what was written when the line was cut.
	virtual void SendLog(char* message, uint32_t messageLen) = 0;
};
