/*
 * Checks how Settings reads a worker command line into its static configuration record, which
 * error text and log lines each bad option yields, and how SetLogLevel, SetLogTags and
 * PrintConfiguration behave. Most tests go through configure, which resets the record, builds a
 * null-terminated argv with a program name in front, and returns the QuorvelTypeError text or an
 * empty string. sink.lines collects the log lines written meanwhile, each led by a level letter
 * such as E, W or D. TempFile supplies regular files for the DTLS certificate and key checks.
 */
#include "worker/Settings.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"

namespace
{
	// Applies the options to a fresh default record; returns the error text or "".
	std::string configure(std::vector<std::string> args)
	{
		// Starting from a default-constructed record keeps options left by an earlier call from
		// changing the outcome.
		Settings::configuration = Settings::Configuration {};

		// SetConfiguration reads argv[0] as the program name, so the options start at index 1 and
		// the count passed includes that name.
		args.insert(args.begin(), "quorvel-worker");

		// The entries point into the strings of args, a by-value copy that lives until configure
		// returns.
		std::vector<char*> argv;

		for (auto& arg : args)
		{
			argv.push_back(arg.data());
		}
		// The array ends in a null pointer, as a C argv does.
		argv.push_back(nullptr);

		// Only QuorvelTypeError is turned into text; any other exception propagates out of
		// configure.
		try
		{
			Settings::SetConfiguration(static_cast<int>(args.size()), argv.data());
		}
		catch (const QuorvelTypeError& error)
		{
			return error.what();
		}

		return "";
	}

	class TempFile
	{
	public:
		// The name joins the process id and a per-process counter, so two files in one test, or
		// files of two test processes, get different paths.
		TempFile()
				: path(
						std::filesystem::temp_directory_path() /
						("quorvel-settings-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
		{
			// Writing a few bytes leaves a regular file, which the DTLS file checks accept, as
			// ValidCommandLine shows.
			std::ofstream(this->path) << "content";
		}
		// The file is removed when the object goes, also when an assertion leaves the test early.
		~TempFile() { std::filesystem::remove(this->path); }

	public:
		std::filesystem::path path;

	private:
		static inline int counter { 0 };
	};
} // namespace

TEST(Settings, CommandLineErrors)
{
	SettingsGuard guard;
	TestLogSink sink;

	// '--logLevel debug' as two words fails because the value is not taken from the next argument;
	// the letters in those messages are 'l' for logLevel and 'm' for rtcMinPort. A non-number and
	// a value too large for an int both give the text 'stoi'. The certificate and key each need
	// the other, and the certificate is checked first.
	const struct
	{
		std::vector<std::string> args;
		std::string error;
	} cases[] = {
		{ { "--logLevel=verbose" }, "invalid value 'verbose' for logLevel" },
		{ { "--logLevel", "debug" }, "missing value in command line argument in option 'l'" },
		{ { "--rtcMinPort" }, "missing value in command line argument in option 'm'" },
		{ { "--unknownOption=1" }, "unknown long option given as argument" },
		{ { "--rtcMinPort=abc" }, "stoi" },
		{ { "--rtcMaxPort=99999999999" }, "stoi" },
		{ { "--rtcMinPort=50000", "--rtcMaxPort=40000" }, "rtcMaxPort cannot be less than rtcMinPort" },
		{ { "--dtlsCertificateFile=/etc/hostname" }, "missing dtlsPrivateKeyFile" },
		{ { "--dtlsPrivateKeyFile=/etc/hostname" }, "missing dtlsCertificateFile" },
		{ { "--dtlsCertificateFile=/nonexistent/cert.pem",
				"--dtlsPrivateKeyFile=/nonexistent/key.pem" },
			"dtlsCertificateFile: cannot read file '/nonexistent/cert.pem': No such file or directory" },
		{ { "--dtlsCertificateFile=/tmp", "--dtlsPrivateKeyFile=/tmp" },
			"dtlsCertificateFile: '/tmp' is not a regular file" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::PrintToString(c.args));

		EXPECT_EQ(configure(c.args), c.error);
	}
}

TEST(Settings, ErrorLinesNameTheMethodThatThrows)
{
	SettingsGuard guard;
	TestLogSink sink;

	// 'Verbose' shows up as 'verbose' because the level is lowered before it is checked, and
	// '--rtcMaxPort' reports the letter 'M'. With '--logLevel=none' given first, the stoi failure
	// still throws but writes no line.
	const struct
	{
		std::vector<std::string> args;
		std::vector<std::string> lines;
	} cases[] = {
		{ { "--rtcMinPort=abc" },
			{ "ESettings::SetConfiguration() | throwing QuorvelTypeError: stoi" } },
		{ { "--rtcMaxPort" },
			{ "ESettings::SetConfiguration() | throwing QuorvelTypeError: missing value in command "
				"line argument in option 'M'" } },
		{ { "--logLevel=Verbose" },
			{ "ESettings::SetLogLevel() | throwing QuorvelTypeError: invalid value 'verbose' for "
				"logLevel" } },
		// The file check's own line comes first.
		{ { "--dtlsCertificateFile=/tmp", "--dtlsPrivateKeyFile=/tmp" },
			{ "EUtils::File::CheckFile() | throwing QuorvelError: '/tmp' is not a regular file",
				"ESettings::SetDtlsCertificateAndPrivateKeyFiles() | throwing QuorvelTypeError: "
				"dtlsCertificateFile: '/tmp' is not a regular file" } },
		// A level set by an earlier option holds for the error.
		{ { "--logLevel=none", "--rtcMinPort=abc" }, {} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::PrintToString(c.args));

		// Cleared per case so each case compares only its own lines.
		sink.lines.clear();

		EXPECT_NE(configure(c.args), "");
		EXPECT_EQ(sink.lines, c.lines);
	}
}

TEST(Settings, PortValuesAreConvertedAsIntegersAndWrap)
{
	SettingsGuard guard;
	TestLogSink sink;

	// The value goes through an int and is narrowed to uint16_t, so it is taken modulo 65536:
	// 70000 - 65536 = 4464, -1 becomes 65535 and 65536 becomes 0. A leading space or plus sign is
	// accepted and text after the digits is dropped, so '42abc' gives 42.
	const struct
	{
		std::string value;
		uint16_t port;
	} cases[] = {
		{ "70000", 4464u }, { " 42", 42u },   { "42abc", 42u },
		{ "+7", 7u },       { "-1", 65535u }, { "65536", 0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.value);

		// rtcMinPort is set to 0 so no wrapped maximum can fall below it and trip the range check.
		ASSERT_EQ(configure({ "--rtcMinPort=0", "--rtcMaxPort=" + c.value }), "");
		EXPECT_EQ(Settings::configuration.rtcMaxPort, c.port);
	}
}

TEST(Settings, TagNamesAreCaseSensitive)
{
	SettingsGuard guard;
	TestLogSink sink;

	// None of these matches a tag name exactly: capitals differ and the leading space in ' rtp'
	// counts, so each option is dropped.
	ASSERT_EQ(configure({ "--logTags=RTP", "--logTags=Info", "--logTags= rtp" }), "");

	// LogTagNames pairs each name with a pointer to its bool member, so the loop reaches every
	// flag without listing them.
	for (const auto& [name, flag] : Settings::LogTagNames)
	{
		EXPECT_FALSE(Settings::configuration.logTags.*flag) << name;
	}
}

TEST(Settings, KeyFileIsCheckedAfterTheCertificate)
{
	SettingsGuard guard;
	TestLogSink sink;
	TempFile certificate;

	// The certificate passes its check, so the error names the key file.
	EXPECT_EQ(
		configure(
			{ "--dtlsCertificateFile=" + certificate.path.string(), "--dtlsPrivateKeyFile=/tmp" }),
		"dtlsPrivateKeyFile: '/tmp' is not a regular file");
}

TEST(Settings, ValidCommandLine)
{
	SettingsGuard guard;
	TestLogSink sink;
	TempFile certificate;
	TempFile key;

	// '-logTags' with one dash is taken as well, 'nonsense' and 'RTP' are dropped, 70000 wraps to
	// 4464 for both ports, which equal bounds allow, and 'yes' does not count as true for
	// disableLiburing.
	ASSERT_EQ(
		configure({ "--logLevel=DEBUG", "--logTags=rtp", "-logTags=rtcp", "--logTags=nonsense",
								"--logTags=RTP", "--rtcMinPort=70000", "--rtcMaxPort=70000",
								"--dtlsCertificateFile=" + certificate.path.string(),
								"--dtlsPrivateKeyFile=" + key.path.string(), "--disableLiburing=yes" }),
		"");

	const auto& configuration = Settings::configuration;

	EXPECT_EQ(configuration.logLevel, LogLevel::DEBUG);
	EXPECT_TRUE(configuration.logTags.rtp);
	EXPECT_TRUE(configuration.logTags.rtcp);
	EXPECT_FALSE(configuration.logTags.info);
	EXPECT_FALSE(configuration.logTags.message);
	EXPECT_EQ(configuration.rtcMinPort, 4464);
	EXPECT_EQ(configuration.rtcMaxPort, 4464);
	EXPECT_EQ(configuration.dtlsCertificateFile, certificate.path.string());
	EXPECT_FALSE(configuration.disableLiburing);

	// configure resets the record, so only these two options count; '--rtcMax' is accepted as
	// rtcMaxPort.
	ASSERT_EQ(configure({ "--disableLiburing=true", "--rtcMax=20000" }), "");
	EXPECT_TRUE(Settings::configuration.disableLiburing);
	EXPECT_EQ(Settings::configuration.rtcMaxPort, 20000);
}

TEST(Settings, FieldTrialsOverrideWarnsOnlyWhenEarlierOptionsAllowIt)
{
	SettingsGuard guard;
	TestLogSink sink;
	const std::string warning =
		"WSettings::SetConfiguration() | overriding default value of libwebrtcFieldTrials may "
		"generate crashes in quorvel-worker";

	// In both calls the field-trials option comes before the level and tag options, so no warning
	// is written, whether the value is the default one or another.
	ASSERT_EQ(
		configure({ "--libwebrtcFieldTrials=WebRTC-Bwe-AlrLimitedBackoff/Enabled/", "--logLevel=warn",
								"--logTags=info" }),
		"");
	ASSERT_EQ(configure({ "--libwebrtcFieldTrials=A/B/", "--logLevel=warn", "--logTags=info" }), "");
	EXPECT_TRUE(sink.lines.empty());

	// Tags given as options apply only after all of them, but a tag already set
	// keeps counting until then.
	Settings::configuration = Settings::Configuration {};
	Settings::configuration.logTags.info = true;
	std::vector<std::string> args = { "quorvel-worker", "--logLevel=warn",
																		"--libwebrtcFieldTrials=A/B/" };
	std::vector<char*> argv = { args[0].data(), args[1].data(), args[2].data(), nullptr };
	// Called directly rather than through configure, which would reset the preset info tag.
	Settings::SetConfiguration(3, argv.data());

	// The level from the earlier option and the preset tag let the warning through, and the value
	// is still stored.
	ASSERT_EQ(sink.lines.size(), 1u);
	EXPECT_EQ(sink.lines[0], warning);
	EXPECT_EQ(Settings::configuration.libwebrtcFieldTrials, "A/B/");
}

TEST(Settings, SetLogLevelLowersTheText)
{
	SettingsGuard guard;
	TestLogSink sink;
	std::string level = "WaRn";

	// SetLogLevel takes its argument by non-const reference and lowers the text in place.
	Settings::SetLogLevel(level);

	EXPECT_EQ(level, "warn");
	EXPECT_EQ(Settings::configuration.logLevel, LogLevel::WARN);
}

TEST(Settings, SetLogTagsReplacesEveryFlag)
{
	SettingsGuard guard;

	Settings::configuration.logTags.ice = true;
	// Setting tags clears every flag first, so ice set beforehand turns false; an empty list
	// leaves them all off.
	Settings::SetLogTags({ "svc", "sctp" });

	EXPECT_FALSE(Settings::configuration.logTags.ice);
	EXPECT_TRUE(Settings::configuration.logTags.svc);
	EXPECT_TRUE(Settings::configuration.logTags.sctp);

	Settings::SetLogTags({});

	EXPECT_FALSE(Settings::configuration.logTags.svc);
}

TEST(Settings, PrintConfiguration)
{
	SettingsGuard guard;
	TestLogSink sink;

	Settings::configuration = Settings::Configuration {};
	// The default record prints nothing; the next call prints once the level is debug and the info
	// tag is set.
	Settings::PrintConfiguration();
	EXPECT_TRUE(sink.lines.empty());

	Settings::configuration.logLevel = LogLevel::DEBUG;
	Settings::configuration.logTags.info = true;
	Settings::configuration.logTags.rtx = true;
	// Tags print on one comma-joined line, and the certificate and key lines are absent while
	// their paths are empty.
	Settings::PrintConfiguration();

	const std::vector<std::string> expected = {
		"DSettings::PrintConfiguration() | <configuration>",
		"DSettings::PrintConfiguration() |   logLevel: debug",
		"DSettings::PrintConfiguration() |   logTags: info,rtx",
		"DSettings::PrintConfiguration() |   rtcMinPort: 10000",
		"DSettings::PrintConfiguration() |   rtcMaxPort: 59999",
		"DSettings::PrintConfiguration() |   libwebrtcFieldTrials: "
		"WebRTC-Bwe-AlrLimitedBackoff/Enabled/",
		"DSettings::PrintConfiguration() | </configuration>",
	};
	EXPECT_EQ(sink.lines, expected);

	sink.lines.clear();
	Settings::configuration.logTags = Settings::LogTags {};
	Settings::configuration.logTags.info = true;
	Settings::configuration.dtlsCertificateFile = "/c.pem";
	Settings::configuration.dtlsPrivateKeyFile = "/k.pem";
	// An empty field-trials value drops its line, while the certificate and key paths now add two.
	Settings::configuration.libwebrtcFieldTrials = "";
	Settings::PrintConfiguration();

	const std::vector<std::string> withFiles = {
		"DSettings::PrintConfiguration() | <configuration>",
		"DSettings::PrintConfiguration() |   logLevel: debug",
		"DSettings::PrintConfiguration() |   logTags: info",
		"DSettings::PrintConfiguration() |   rtcMinPort: 10000",
		"DSettings::PrintConfiguration() |   rtcMaxPort: 59999",
		"DSettings::PrintConfiguration() |   dtlsCertificateFile: /c.pem",
		"DSettings::PrintConfiguration() |   dtlsPrivateKeyFile: /k.pem",
		"DSettings::PrintConfiguration() | </configuration>",
	};
	EXPECT_EQ(sink.lines, withFiles);
}
