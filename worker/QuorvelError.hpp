#pragma once

#include <cstddef>
#include <stdexcept>

// Runtime error of the worker; a request that throws it is answered with an
// "Error" response carrying its text.
class QuorvelError : public std::runtime_error
{
public:
	// Throw sites format their message here before constructing the error.
	static constexpr size_t BufferSize { 2000 };
	static thread_local char buffer[BufferSize];

public:
	explicit QuorvelError(const char* text) : std::runtime_error(text) {}
};
