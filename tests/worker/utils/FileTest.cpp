/*
 * Checks Utils::File::CheckFile against a table of paths: a regular file passes, while a
 * directory, a device node and a missing path each throw QuorvelError whose exact message is
 * compared.
 */
#include "worker/utils/File.hpp"

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"
#include "worker/QuorvelError.hpp"

TEST(UtilsFile, CheckFile)
{
	TestLogSink sink;

	const struct
	{
		const char* path;
		const char* error;
	} cases[] = {
		{ "/etc/hostname", nullptr },
		{ "/etc", "'/etc' is not a regular file" },
		{ "/dev/null", "'/dev/null' is not a regular file" },
		{ "/nonexistent/file", "cannot read file '/nonexistent/file': No such file or directory" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.path);

		if (!c.error)
		{
			EXPECT_NO_THROW(Utils::File::CheckFile(c.path));
			continue;
		}

		try
		{
			Utils::File::CheckFile(c.path);
			// Reached only when CheckFile returns for a path that should have failed.
			ADD_FAILURE() << "did not throw";
		}
		catch (const QuorvelError& error)
		{
			EXPECT_STREQ(error.what(), c.error);
		}
	}
}
