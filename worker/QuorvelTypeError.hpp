#pragma once

#include "worker/QuorvelError.hpp"

// Invalid argument or value; answered with a "TypeError" response.
class QuorvelTypeError : public QuorvelError
{
public:
	explicit QuorvelTypeError(const char* text) : QuorvelError(text) {}
};
