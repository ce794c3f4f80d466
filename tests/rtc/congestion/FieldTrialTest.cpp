/*
 * Tests the process-wide field-trial text. Valid texts are installed and looked up through both
 * FindFullName and the FieldTrialBasedConfig interface. Invalid texts raise an error that is
 * logged, printed to stderr and thrown, while the text installed before stays in place. Earlier
 * installed copies stay readable after reinstalls, and IsEnabled matches by prefix. Each test
 * holds a local FieldTrialGuard, so the text in place before it is put back when it ends.
 */
#include "rtc/congestion/FieldTrial.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/congestion/FieldTrialBasedConfig.hpp"
#include "tests/TestLogSink.hpp"

namespace
{
	// Puts back the process's field-trial text, which other suites may rely on.
	class FieldTrialGuard
	{
	public:
		// Keeps its own copy of the installed text, so the saved value does not depend on the
		// returned pointer staying valid; no installed text is kept as no value.
		FieldTrialGuard()
		{
			if (const char* text = webrtc::field_trial::GetFieldTrialString())
			{
				this->saved = text;
			}
		}
		~FieldTrialGuard()
		{
			// Installing null leaves no text at all, as the reinstall test checks.
			webrtc::field_trial::InitFieldTrialsFromString(this->saved ? this->saved->c_str() : nullptr);
		}

	private:
		std::optional<std::string> saved;
	};

	struct Lookup
	{
		const char* name;
		const char* value;
	};
} // namespace

TEST(FieldTrial, ValidTextsAreInstalledAndLookedUp)
{
	// A text is a run of name/value/ pairs, and lookups match the whole name with case. So "a",
	// "AB", "A/" and a value used as a name all give an empty string, a repeated identical pair is
	// accepted, and a value may hold colons, commas and spaces.
	const struct
	{
		const char* text;
		std::vector<Lookup> lookups;
	} cases[] = {
		{ "", { { "A", "" }, { "", "" } } },
		{ "A/B/", { { "A", "B" }, { "a", "" }, { "AB", "" }, { "A/", "" }, { "B", "" } } },
		{ "A/B/A/B/", { { "A", "B" } } },
		{ "X/p:1,q/", { { "X", "p:1,q" } } },
		{ "First/1/Second Trial/two words/", { { "First", "1" }, { "Second Trial", "two words" } } },
		{ "WebRTC-Bwe-AlrLimitedBackoff/Enabled/",
			{ { "WebRTC-Bwe-AlrLimitedBackoff", "Enabled" }, { "WebRTC-Bwe", "" } } },
	};

	FieldTrialGuard guard;
	const webrtc::FieldTrialBasedConfig config;
	// The same lookups also go through the base interface, to show the config reads the installed
	// text.
	const webrtc::WebRtcKeyValueConfig& keyValueConfig = config;

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.text);

		ASSERT_NO_THROW(webrtc::field_trial::InitFieldTrialsFromString(c.text));
		EXPECT_STREQ(webrtc::field_trial::GetFieldTrialString(), c.text);

		for (const auto& lookup : c.lookups)
		{
			SCOPED_TRACE(lookup.name);

			EXPECT_EQ(webrtc::field_trial::FindFullName(lookup.name), lookup.value);
			EXPECT_EQ(keyValueConfig.Lookup(lookup.name), lookup.value);
		}
	}
}

TEST(FieldTrial, InvalidTextThrowsAndKeepsTheInstalledOne)
{
	// Each breaks the pair form: a missing final slash, an empty name or value, a name given two
	// different values, or a lone slash.
	const char* invalid[] = { "A/B", "A/B/C", "/B/", "A//", "A/B/A/C/", "/", "A/B//C/" };

	FieldTrialGuard guard;
	SettingsGuard settings;
	TestLogSink sink;

	// Debug level with the bwe tag on lets the sink catch the line logged before the check.
	Settings::configuration.logLevel = LogLevel::DEBUG;
	Settings::configuration.logTags.bwe = true;

	for (const char* text : invalid)
	{
		SCOPED_TRACE(text);

		// Reinstalled each round, so what survives the failure is a known text.
		webrtc::field_trial::InitFieldTrialsFromString("Kept/1/");
		sink.lines.clear();

		const std::string expected =
			std::string("(ABORT) webrtc::FieldTrial::InitFieldTrialsFromString() | failed assertion "
									"`FieldTrialsStringIsValid(trials_string)`: invalid field trials string: '") +
			text + "'";

		::testing::internal::CaptureStderr();

		try
		{
			webrtc::field_trial::InitFieldTrialsFromString(text);
			ADD_FAILURE() << "no error thrown";
		}
		catch (const std::runtime_error& error)
		{
			EXPECT_EQ(error.what(), expected);
		}

		// The same message also goes to stderr, followed by a newline.
		EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected + "\n");

		// The text is logged before it is checked.
		EXPECT_EQ(
			sink.lines,
			std::vector<std::string> { std::string("Dwebrtc::FieldTrial::InitFieldTrialsFromString() "
																						 "| Setting field trial string: ") +
																 text });
		EXPECT_STREQ(webrtc::field_trial::GetFieldTrialString(), "Kept/1/");
		EXPECT_EQ(webrtc::field_trial::FindFullName("Kept"), "1");
		EXPECT_EQ(webrtc::field_trial::FindFullName("A"), "");
	}
}

TEST(FieldTrial, ReinstallingKeepsEarlierTextsReadable)
{
	FieldTrialGuard guard;

	std::string caller = "Old/1/";

	webrtc::field_trial::InitFieldTrialsFromString(caller.c_str());

	const char* old = webrtc::field_trial::GetFieldTrialString();

	// The installed text is a copy: the caller's storage may go away.
	EXPECT_NE(old, caller.c_str());
	caller.assign(caller.size(), 'x');
	EXPECT_EQ(webrtc::field_trial::FindFullName("Old"), "1");

	// A thread that read the earlier text may still hold it while another one
	// installs: that text stays alive and unchanged (the sanitizers would flag a
	// read of a freed copy).
	webrtc::field_trial::InitFieldTrialsFromString("New/2/");
	webrtc::field_trial::InitFieldTrialsFromString(nullptr);

	// The first copy is unchanged after two later installs, one of them clearing the text.
	EXPECT_STREQ(old, "Old/1/");
	EXPECT_EQ(webrtc::field_trial::GetFieldTrialString(), nullptr);
	EXPECT_EQ(webrtc::field_trial::FindFullName("New"), "");
}

TEST(FieldTrial, IsEnabledTestsThePrefix)
{
	const struct
	{
		const char* name;
		bool enabled;
	} cases[] = {
		{ "Plain", true },  { "Tuned", true },   { "Suffixed", true }, { "Short", false },
		{ "Lower", false }, { "Spaced", false }, { "Off", false },     { "Missing", false },
	};

	FieldTrialGuard guard;

	// Only values that start with "Enabled" exactly count, so extra characters after it still
	// enable, while case, a leading space or a shorter word do not.
	webrtc::field_trial::InitFieldTrialsFromString(
		"Plain/Enabled/Tuned/Enabled-2.5/Suffixed/EnabledX/Short/Enable/Lower/enabled/Spaced/ Enabled/"
		"Off/Disabled/");

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		EXPECT_EQ(webrtc::field_trial::IsEnabled(c.name), c.enabled);
	}
}

TEST(FieldTrial, EmptyTextEnablesNothing)
{
	FieldTrialGuard guard;

	webrtc::field_trial::InitFieldTrialsFromString("");

	EXPECT_FALSE(webrtc::field_trial::IsEnabled("WebRTC-Bwe-AlrLimitedBackoff"));
	// An empty text has no entries, not even for the empty name.
	EXPECT_FALSE(webrtc::field_trial::IsEnabled(""));
}
