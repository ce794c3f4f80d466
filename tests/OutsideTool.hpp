#pragma once

// Tests that drive an outside program (a dissector, a media peer) start with
// QUORVEL_REQUIRE_TOOL("name"). Where the program is missing, the test is
// skipped on a developer's machine but fails under the test command, which
// sets QUORVEL_REQUIRE_TOOLS=1 after installing every tool: a run there never
// passes by skipping what it was meant to check.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace OutsideTool
{
	inline bool Present(const std::string& name)
	{
		return std::system(("command -v '" + name + "' > /dev/null 2>&1").c_str()) == 0;
	}

	inline bool Required()
	{
		const char* value = std::getenv("QUORVEL_REQUIRE_TOOLS");

		return value != nullptr && std::string(value) == "1";
	}
} // namespace OutsideTool

#define QUORVEL_REQUIRE_TOOL(name)                                                                 \
	do                                                                                               \
	{                                                                                                \
		if (OutsideTool::Present(name))                                                                \
		{                                                                                              \
			break;                                                                                       \
		}                                                                                              \
		if (OutsideTool::Required())                                                                   \
		{                                                                                              \
			FAIL() << (name) << " is not installed, and QUORVEL_REQUIRE_TOOLS=1 requires it";            \
		}                                                                                              \
		GTEST_SKIP() << (name) << " is not installed";                                                 \
	} while (false)
