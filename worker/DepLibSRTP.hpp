#pragma once

#include <array>
#include <string>

// Process-wide set-up of libsrtp, shared by the workers of the process, and the
// texts of its status codes.
class DepLibSRTP
{
public:
	static void ClassInit();
	static void ClassDestroy();

	// Takes the status as an integer: the table also covers the codes that newer
	// libsrtp releases add after the last one of the installed headers.
	static const std::string& GetErrorString(int code);

public:
	// Indexed by status code.
	static const std::array<std::string, 30> ErrorCode2String;
};
