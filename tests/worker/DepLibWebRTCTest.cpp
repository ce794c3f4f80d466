/*
 * Checks that libwebrtc field trials and OpenSSL are each set up only once per process. For field
 * trials, the first ClassInit installs its settings string and later calls only log theirs. For
 * OpenSSL, a second ClassInit writes no further lines. Each scenario runs in a re-executed
 * death-test child that gathers log lines from a TestLogSink and ends through exitWith, so the
 * parent test only checks for exit code 0.
 */
#include "worker/DepLibWebRTC.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/FieldTrial.hpp"
#include "tests/DeathTest.hpp"
#include "tests/TestLogSink.hpp"
#include "worker/DepOpenSSL.hpp"

// Both set-ups happen once per process, so each test runs in a fresh process
// (a re-executed death-test child) and reports through its exit status.
namespace
{
	// On a match the process exits with 0. Otherwise it prints every collected line to stderr as
	// "got:" and exits with 1, and EXPECT_EXIT then fails because it waits for 0.
	[[noreturn]] void
	exitWith(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
	{
		if (lines == expected)
		{
			std::exit(0);
		}

		for (const auto& line : lines)
		{
			std::fprintf(stderr, "got: %s\n", line.c_str());
		}

		std::exit(1);
	}

	[[noreturn]] void startTwoWorkersWithFieldTrials()
	{
		SettingsGuard settings;
		TestLogSink sink;

		Settings::configuration.logLevel = LogLevel::DEBUG;
		Settings::configuration.logTags.info = true;

		// Proves that nothing was installed before the first ClassInit in this child.
		const bool absentBefore = webrtc::field_trial::GetFieldTrialString() == nullptr;

		Settings::configuration.libwebrtcFieldTrials = "First/1/";
		DepLibWebRTC::ClassInit();

		// The second worker's setting is logged but the first one's stays, even
		// once the first worker's settings text is gone.
		Settings::configuration.libwebrtcFieldTrials = "Second/2/";
		DepLibWebRTC::ClassInit();
		// Overwrites the settings text with 100 'x' characters so a later read shows whether the
		// installed string still depends on it.
		Settings::configuration.libwebrtcFieldTrials.assign(100, 'x');
		DepLibWebRTC::ClassDestroy();

		sink.lines.push_back(std::string("absent before: ") + (absentBefore ? "yes" : "no"));
		sink.lines.push_back(std::string("installed: ") + webrtc::field_trial::GetFieldTrialString());
		// FindFullName returns empty because "Second/2/" was only logged, never installed.
		sink.lines.push_back("Second: " + webrtc::field_trial::FindFullName("Second"));

		exitWith(
			sink.lines, { "DDepLibWebRTC::ClassInit() | libwebrtc field trials: \"First/1/\"",
										"DDepLibWebRTC::ClassInit() | libwebrtc field trials: \"Second/2/\"",
										"absent before: yes", "installed: First/1/", "Second: " });
	}

	[[noreturn]] void startOpenSSLTwice()
	{
		SettingsGuard settings;
		TestLogSink sink;

		Settings::configuration.logLevel = LogLevel::DEBUG;
		Settings::configuration.logTags.info = true;

		DepOpenSSL::ClassInit();
		DepOpenSSL::ClassInit();

		std::vector<std::string> prefixes;

		for (const auto& line : sink.lines)
		{
			// Keeps each line up to and including its first quote, because the version and CPU
			// text differ between builds. A line with no quote gives npos + 1, which wraps to 0,
			// so its prefix is empty.
			prefixes.push_back(line.substr(0, line.find('"') + 1));
		}

		// Exactly two lines means the second ClassInit logged nothing.
		exitWith(
			prefixes, { "DDepOpenSSL::operator()() | openssl version: \"",
									"DDepOpenSSL::operator()() | openssl CPU info: \"" });
	}
} // namespace

TEST(DepLibWebRTC, FirstWorkerInstallsItsFieldTrialsOnce)
{
	// The threadsafe style re-executes the test binary for the child, so the child starts without
	// the set-up done by earlier tests.
	GTEST_FLAG_SET(death_test_style, "threadsafe");

	EXPECT_EXIT(startTwoWorkersWithFieldTrials(), ::testing::ExitedWithCode(0), "");
}

TEST(DepOpenSSL, StartsOncePerProcess)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");

	EXPECT_EXIT(startOpenSSLTwice(), ::testing::ExitedWithCode(0), "");
}
