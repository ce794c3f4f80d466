// Checks the logging macros against the level and tags in Settings. It also checks the stderr
// variants, the throw and assert macros, and how lines are cut. A channel line starts with a
// letter for its kind (D, W, E or X) and then "LoggerTest::function() |", where QV_CLASS supplies
// "LoggerTest". The gating rules are: debug and warn lines need both the level and one of their
// tags, error lines pass unless the level is NONE, and dumps always pass. Throw macros log an E
// line, when the level allows it, and then throw the formatted text.
#define QV_CLASS "LoggerTest"

#include "worker/Logger.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/TestLogSink.hpp"

namespace
{
	// expected lists the sink lines in the order logEveryKind emits them.
	struct GatingCase
	{
		LogLevel level;
		bool rtpTag;
		bool rtcpTag;
		std::vector<std::string> expected;
	};

	void logEveryKind()
	{
		LogDebugTag(rtp, "debug %d", 1);
		LogDebugTag2(rtp, rtcp, "debug2");
		LogWarnTag(rtp, "warn %s", "x");
		LogWarnTag2(rtcp, rtx, "warn2");
		LogError("error");
		LogDump(0, "<Dump>");
	}
} // namespace

TEST(Logger, LevelAndTagGating)
{
	// Take WARN with only rtp on. "warn x" passes on its rtp tag. Both debug lines fail on level,
	// and "warn2" fails because neither rtcp nor rtx is on. The error and the dump pass.
	const GatingCase cases[] = {
		{ LogLevel::NONE, true, true, { "X<Dump>" } },
		{ LogLevel::ERROR, true, true, { "ELoggerTest::logEveryKind() | error", "X<Dump>" } },
		{ LogLevel::WARN,
			true,
			false,
			{ "WLoggerTest::logEveryKind() | warn x", "ELoggerTest::logEveryKind() | error",
				"X<Dump>" } },
		{ LogLevel::WARN,
			false,
			true,
			{ "WLoggerTest::logEveryKind() | warn2", "ELoggerTest::logEveryKind() | error", "X<Dump>" } },
		{ LogLevel::DEBUG, false, false, { "ELoggerTest::logEveryKind() | error", "X<Dump>" } },
		{ LogLevel::DEBUG,
			false,
			true,
			{ "DLoggerTest::logEveryKind() | debug2", "WLoggerTest::logEveryKind() | warn2",
				"ELoggerTest::logEveryKind() | error", "X<Dump>" } },
		{ LogLevel::DEBUG,
			true,
			false,
			{ "DLoggerTest::logEveryKind() | debug 1", "DLoggerTest::logEveryKind() | debug2",
				"WLoggerTest::logEveryKind() | warn x", "ELoggerTest::logEveryKind() | error",
				"X<Dump>" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(
			::testing::Message() << "level " << static_cast<int>(c.level) << " rtp " << c.rtpTag
													 << " rtcp " << c.rtcpTag);

		SettingsGuard guard;
		TestLogSink sink;

		Settings::configuration.logLevel = c.level;
		Settings::configuration.logTags.rtp = c.rtpTag;
		Settings::configuration.logTags.rtcp = c.rtcpTag;

		logEveryKind();

		EXPECT_EQ(sink.lines, c.expected);
	}
}

TEST(Logger, StandardErrorLinesAreGatedByLevelNoneOnly)
{
	// Lines written to stderr carry no level letter, unlike the lines sent to the sink.
	const std::string written = "LoggerTest::TestBody() | plain 1\n"
															"LoggerTest::TestBody() | throwing QuorvelError: thrown x\n";
	const struct
	{
		LogLevel level;
		std::string expected;
	} cases[] = {
		{ LogLevel::DEBUG, written },
		{ LogLevel::WARN, written },
		{ LogLevel::ERROR, written },
		{ LogLevel::NONE, "" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.level));

		SettingsGuard guard;
		TestLogSink sink;
		std::string thrown;

		Settings::configuration.logLevel = c.level;

		::testing::internal::CaptureStderr();

		LogErrorStd("plain %d", 1);

		try
		{
			ThrowErrorStd("thrown %s", "x");
		}
		catch (const QuorvelError& error)
		{
			thrown = error.what();
		}

		EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
		EXPECT_EQ(thrown, "thrown x");
		// Nothing of it goes to the channel.
		EXPECT_TRUE(sink.lines.empty());
	}
}

TEST(Logger, SuppressedLineEvaluatesNoArgument)
{
	SettingsGuard guard;
	TestLogSink sink;
	int evaluated { 0 };

	Settings::configuration.logLevel = LogLevel::ERROR;

	// Incrementing would show up if the arguments were evaluated. Evaluated staying 0 shows that a
	// suppressed line skips its arguments.
	LogDebugTag(rtp, "%d", ++evaluated);
	LogWarnTag(rtp, "%d", ++evaluated);

	EXPECT_EQ(evaluated, 0);
	EXPECT_TRUE(sink.lines.empty());
}

TEST(Logger, DumpIndentsTwoSpacesPerLevel)
{
	TestLogSink sink;

	// Three levels times two spaces gives the six spaces after X.
	LogDump(3, "text %d", 7);

	ASSERT_EQ(sink.lines.size(), 1u);
	EXPECT_EQ(sink.lines[0], "X      text 7");
}

TEST(Logger, OverlongLineIsCut)
{
	TestLogSink sink;
	const std::string longText(60000, 'a');

	// 60000 characters overflow the buffer, so the line is cut to Logger::BufferSize - 1
	// characters.
	LogDump(0, "%s", longText.c_str());

	ASSERT_EQ(sink.lines.size(), 1u);
	EXPECT_EQ(sink.lines[0].size(), Logger::BufferSize - 1);
}

TEST(Logger, ThrowLogsThenThrowsWithFormattedText)
{
	SettingsGuard guard;
	TestLogSink sink;

	try
	{
		ThrowTypeError("bad value %d", 5);
		FAIL() << "did not throw";
	}
	catch (const QuorvelTypeError& error)
	{
		EXPECT_STREQ(error.what(), "bad value 5");
	}

	// The QuorvelTypeError handler comes first, so a type error from ThrowError fails the test
	// instead of reaching the QuorvelError handler.
	try
	{
		ThrowError("failure %s", "here");
		FAIL() << "did not throw";
	}
	catch (const QuorvelTypeError&)
	{
		FAIL() << "ThrowError threw a type error";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(error.what(), "failure here");
	}

	// Each throw first logs an E line naming the exception type.
	const std::vector<std::string> expected = {
		"ELoggerTest::TestBody() | throwing QuorvelTypeError: bad value 5",
		"ELoggerTest::TestBody() | throwing QuorvelError: failure here",
	};
	EXPECT_EQ(sink.lines, expected);
}

TEST(Logger, ThrowAtLevelNoneLogsNothing)
{
	SettingsGuard guard;
	TestLogSink sink;

	// At NONE the log line is dropped, but the exception is still thrown.
	Settings::configuration.logLevel = LogLevel::NONE;

	EXPECT_THROW(ThrowTypeError("quiet"), QuorvelTypeError);
	EXPECT_TRUE(sink.lines.empty());
}

TEST(Logger, ThrownTextIsCutAndOwnedByTheError)
{
	const std::string longText(2500, 'b');

	try
	{
		// 2500 characters go in, and what() returns only the first 1999.
		ThrowError("%s", longText.c_str());
	}
	catch (const QuorvelError& first)
	{
		EXPECT_EQ(std::string(first.what()), longText.substr(0, 1999));

		// A later throw reuses the buffer; the caught error keeps its own text.
		try
		{
			// The second message is built from the first one's text plus a suffix, and it is cut
			// to 1999 as well.
			ThrowError("%s [method:%s]", first.what(), "worker.dump");
		}
		catch (const QuorvelError& second)
		{
			EXPECT_EQ(std::string(first.what()), longText.substr(0, 1999));
			EXPECT_EQ(std::string(second.what()).size(), 1999u);
		}
	}
}

TEST(Logger, AssertThrowThrowsTheAbortLine)
{
	try
	{
		// The thrown text is the same "(ABORT)" line that Assert writes, with the condition quoted
		// as written.
		AssertThrow(1 + 1 == 3, "math %s", "broke");
		FAIL() << "did not throw";
	}
	catch (const std::runtime_error& error)
	{
		EXPECT_STREQ(
			error.what(), "(ABORT) LoggerTest::TestBody() | failed assertion `1 + 1 == 3`: math broke");
	}
}

TEST(LoggerDeathTest, AssertAbortsWithItsLine)
{
	// The regex escapes the parentheses and the pipe of the expected line.
	EXPECT_DEATH(
		{ Assert(false, "value %d", 3); },
		"\\(ABORT\\) LoggerTest::TestBody\\(\\) \\| failed assertion `false`: value 3");
}

TEST(LoggerDeathTest, AbortWritesAtLevelNone)
{
	// This test has no SettingsGuard, so the level is set back to ERROR by hand once the death
	// check in the child is done.
	Settings::configuration.logLevel = LogLevel::NONE;

	EXPECT_DEATH({ QV_ABORT("gone"); }, "\\(ABORT\\) LoggerTest::TestBody\\(\\) \\| gone");

	Settings::configuration.logLevel = LogLevel::ERROR;
}
