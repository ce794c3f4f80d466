// Fills Settings::configuration from the command line, checks it, prints it, and later updates its
// log level and tags from control requests. SetConfiguration runs the option parser under a
// process-wide mutex and sets each field as its option is read. It then applies the collected log
// tags and checks the port range and the DTLS file pair; a failure throws QuorvelTypeError and
// leaves the fields set so far in place. LogTagNames and the two level maps translate between the
// text forms and the configuration in both directions. HandleRequest reuses SetLogLevel and
// SetLogTags, so requests accept the same values as the command line.
#define QV_CLASS "Settings"

#include "worker/Settings.hpp"

#include <cctype>
#include <getopt.h>
#include <mutex>
#include <stdexcept>

#include <absl/container/flat_hash_map.h>

#include "channel/ChannelRequest.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/File.hpp"

namespace
{
	// The platform option parser keeps its state in process-wide variables, so
	// workers starting together on several threads parse one after the other.
	std::mutex GlobalSyncMutex;

	// Every option takes an optional value so that a value given in the next
	// argument is not taken and is reported as missing instead.
	const struct option Options[] = { { "logLevel", optional_argument, nullptr, 'l' },
																		{ "logTags", optional_argument, nullptr, 't' },
																		{ "rtcMinPort", optional_argument, nullptr, 'm' },
																		{ "rtcMaxPort", optional_argument, nullptr, 'M' },
																		{ "dtlsCertificateFile", optional_argument, nullptr, 'c' },
																		{ "dtlsPrivateKeyFile", optional_argument, nullptr, 'p' },
																		{ "libwebrtcFieldTrials", optional_argument, nullptr, 'W' },
																		{ "disableLiburing", optional_argument, nullptr, 'd' },
																		{ nullptr, 0, nullptr, 0 } };
} // namespace

// Each entry pairs a tag name with its flag member. Parsing uses the table to set flags, and
// printing uses its order, so the list prints as "info,ice" whatever order the tags were given in.
const std::pair<const char*, bool Settings::LogTags::*> Settings::LogTagNames[13] = {
	{ "info", &LogTags::info },      { "ice", &LogTags::ice },
	{ "dtls", &LogTags::dtls },      { "rtp", &LogTags::rtp },
	{ "srtp", &LogTags::srtp },      { "rtcp", &LogTags::rtcp },
	{ "rtx", &LogTags::rtx },        { "bwe", &LogTags::bwe },
	{ "score", &LogTags::score },    { "simulcast", &LogTags::simulcast },
	{ "svc", &LogTags::svc },        { "sctp", &LogTags::sctp },
	{ "message", &LogTags::message }
};

// Defined with the default arguments: a forward declaration in Settings.hpp
// that no longer matches them fails to compile here.
const absl::flat_hash_map<std::string, LogLevel> Settings::String2LogLevel = {
	{ "none", LogLevel::NONE },
	{ "error", LogLevel::ERROR },
	{ "warn", LogLevel::WARN },
	{ "debug", LogLevel::DEBUG }
};

// PrintConfiguration reads this with at(), which throws for a level missing from the map.
const absl::flat_hash_map<LogLevel, std::string> Settings::LogLevel2String = {
	{ LogLevel::NONE, "none" },
	{ LogLevel::ERROR, "error" },
	{ LogLevel::WARN, "warn" },
	{ LogLevel::DEBUG, "debug" }
};

void Settings::SetConfiguration(int argc, char* argv[])
{
	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	// Resets the parser so that a second worker parses from the first argument again, skipping the
	// program name.
	optind = 1;
	// Keeps the parser from printing; every rejected option comes back as '?' and is thrown below.
	opterr = 0;

	std::vector<std::string> logTags;
	int code;

	while ((code = getopt_long_only(argc, argv, "", Options, nullptr)) != -1)
	{
		// A printable optopt names a rejected one-letter option; otherwise the rejected option was
		// a long one.
		if (code == '?')
		{
			if (std::isprint(optopt))
			{
				ThrowTypeError("invalid option '-%c'", static_cast<char>(optopt));
			}

			ThrowTypeError("unknown long option given as argument");
		}

		// The message shows the option's code letter: a bare --logLevel reports option 'l'.
		if (!optarg)
		{
			ThrowTypeError(
				"missing value in command line argument in option '%c'", static_cast<char>(code));
		}

		std::string value(optarg);

		switch (code)
		{
			case 'l':
			{
				Settings::SetLogLevel(value);

				break;
			}

			case 't':
			{
				// Tags are collected and applied once after the loop, so repeated --logTags
				// options add up.
				logTags.push_back(value);

				break;
			}

			case 'm':
			case 'M':
			{
				int port { 0 };

				// Converted here rather than in a helper so that the error line names
				// this method, as every other settings error does.
				try
				{
					// std::stoi reads a leading number and ignores the rest, so "80abc" gives 80.
					// Input with no digits, or a number beyond int, throws one of the two logic
					// errors caught below.
					port = std::stoi(value);
				}
				catch (const std::logic_error& error)
				{
					ThrowTypeError("%s", error.what());
				}

				// Ports outside 0-65535 wrap, as the field is 16 bits wide.
				auto& field =
					code == 'm' ? Settings::configuration.rtcMinPort : Settings::configuration.rtcMaxPort;

				// For example, 70000 becomes 4464 and -1 becomes 65535.
				field = static_cast<uint16_t>(port);

				break;
			}

			case 'c':
			{
				Settings::configuration.dtlsCertificateFile = value;

				break;
			}

			case 'p':
			{
				Settings::configuration.dtlsPrivateKeyFile = value;

				break;
			}

			case 'W':
			{
				if (value == Settings::configuration.libwebrtcFieldTrials)
				{
					break;
				}

				// Whether this line is written depends on the level parsed so far and on the tags
				// in place before parsing, because new tags are applied only after the loop.
				LogWarnTag(
					info, "overriding default value of libwebrtcFieldTrials may generate crashes in "
								"quorvel-worker");

				Settings::configuration.libwebrtcFieldTrials = value;

				break;
			}

			case 'd':
			{
				// Only the exact text "true" sets the flag; "false" or anything else leaves it as
				// it was.
				if (value == "true")
				{
					Settings::configuration.disableLiburing = true;
				}

				break;
			}

			default:
			{
				Abort("unexpected option code %d", code);
			}
		}
	}

	// With no --logTags option, the tags already in place are kept.
	if (!logTags.empty())
	{
		Settings::SetLogTags(logTags);
	}

	// Checked only after all options, so the order of the two ports does not matter; equal ports
	// pass.
	if (Settings::configuration.rtcMaxPort < Settings::configuration.rtcMinPort)
	{
		ThrowTypeError("rtcMaxPort cannot be less than rtcMinPort");
	}

	Settings::SetDtlsCertificateAndPrivateKeyFiles();
}

// Lowercases the caller's string in place, so "DEBUG" is accepted as "debug". An unknown value
// throws before the level changes.
void Settings::SetLogLevel(std::string& level)
{
	for (auto& c : level)
	{
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}

	const auto it = Settings::String2LogLevel.find(level);

	if (it == Settings::String2LogLevel.end())
	{
		ThrowTypeError("invalid value '%s' for logLevel", level.c_str());
	}

	Settings::configuration.logLevel = it->second;
}

// Starts from a fresh LogTags, so any tag not named is switched off. Unknown names are ignored
// without error, and duplicates change nothing.
void Settings::SetLogTags(const std::vector<std::string>& tags)
{
	LogTags logTags;

	for (const auto& tag : tags)
	{
		for (const auto& [name, flag] : Settings::LogTagNames)
		{
			if (tag == name)
			{
				logTags.*flag = true;
			}
		}
	}

	Settings::configuration.logTags = logTags;
}

void Settings::SetDtlsCertificateAndPrivateKeyFiles()
{
	const auto& certificateFile = Settings::configuration.dtlsCertificateFile;
	const auto& privateKeyFile = Settings::configuration.dtlsPrivateKeyFile;

	// The two files must be given together. When neither is given, nothing is checked.
	if (!certificateFile.empty() && privateKeyFile.empty())
	{
		ThrowTypeError("missing dtlsPrivateKeyFile");
	}

	if (certificateFile.empty() && !privateKeyFile.empty())
	{
		ThrowTypeError("missing dtlsCertificateFile");
	}

	if (certificateFile.empty())
	{
		return;
	}

	try
	{
		Utils::File::CheckFile(certificateFile.c_str());
	}
	catch (const QuorvelError& error)
	{
		ThrowTypeError("dtlsCertificateFile: %s", error.what());
	}

	try
	{
		Utils::File::CheckFile(privateKeyFile.c_str());
	}
	catch (const QuorvelError& error)
	{
		ThrowTypeError("dtlsPrivateKeyFile: %s", error.what());
	}
}

// The tag list is built even when the lines below are not written.
void Settings::PrintConfiguration()
{
	const auto& config = Settings::configuration;

	std::string logTags;

	for (const auto& [name, flag] : Settings::LogTagNames)
	{
		if (!(config.logTags.*flag))
		{
			continue;
		}

		if (!logTags.empty())
		{
			logTags.append(",");
		}

		logTags.append(name);
	}

	LogDebugTag(info, "<configuration>");
	LogDebugTag(info, "  logLevel: %s", Settings::LogLevel2String.at(config.logLevel).c_str());
	LogDebugTag(info, "  logTags: %s", logTags.c_str());
	LogDebugTag(info, "  rtcMinPort: %hu", config.rtcMinPort);
	LogDebugTag(info, "  rtcMaxPort: %hu", config.rtcMaxPort);

	if (!config.dtlsCertificateFile.empty())
	{
		LogDebugTag(info, "  dtlsCertificateFile: %s", config.dtlsCertificateFile.c_str());
		LogDebugTag(info, "  dtlsPrivateKeyFile: %s", config.dtlsPrivateKeyFile.c_str());
	}

	if (!config.libwebrtcFieldTrials.empty())
	{
		LogDebugTag(info, "  libwebrtcFieldTrials: %s", config.libwebrtcFieldTrials.c_str());
	}

	LogDebugTag(info, "</configuration>");
}

void Settings::HandleRequest(Channel::ChannelRequest* request)
{
	if (request->method != FBS::Request::Method::WORKER_UPDATE_SETTINGS)
	{
		ThrowError("unknown method '%s'", request->methodName.c_str());
	}

	const auto* body = request->GetBody<FBS::Worker::UpdateSettingsRequest>();

	// An absent field leaves its setting unchanged. Ports and DTLS files cannot be changed here.
	if (body->logLevel())
	{
		std::string level = body->logLevel()->str();

		Settings::SetLogLevel(level);
	}

	if (body->logTags())
	{
		std::vector<std::string> tags;

		tags.reserve(body->logTags()->size());

		for (const auto* tag : *body->logTags())
		{
			tags.push_back(tag->str());
		}

		// Unlike the command line, an empty list here switches every tag off.
		Settings::SetLogTags(tags);
	}

	Settings::PrintConfiguration();

	// Reached only when every step above succeeded. An invalid level throws first, leaving both
	// level and tags unchanged.
	request->Accept();
}
