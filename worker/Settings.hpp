#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "worker/LogLevel.hpp"

namespace Channel
{
	class ChannelRequest;
} // namespace Channel

// Configuration of the worker running on this thread. Read once from the
// command line; only the log level and tags change later.
class Settings
{
public:
	// Each flag is a plain byte so that every log statement tests it with one
	// compare before formatting anything.
	struct LogTags
	{
		bool info { false };
		bool ice { false };
		bool dtls { false };
		bool rtp { false };
		bool srtp { false };
		bool rtcp { false };
		bool rtx { false };
		bool bwe { false };
		bool score { false };
		bool simulcast { false };
		bool svc { false };
		bool sctp { false };
		bool message { false };
	};

	// Tag names in the order of the flags.
	static const std::pair<const char*, bool LogTags::*> LogTagNames[13];

	struct Configuration
	{
		LogLevel logLevel { LogLevel::ERROR };
		LogTags logTags;
		uint16_t rtcMinPort { 10000u };
		uint16_t rtcMaxPort { 59999u };
		std::string dtlsCertificateFile;
		std::string dtlsPrivateKeyFile;
		std::string libwebrtcFieldTrials { "WebRTC-Bwe-AlrLimitedBackoff/Enabled/" };
		bool disableLiburing { false };
	};

public:
	static void SetConfiguration(int argc, char* argv[]);
	static void SetLogLevel(std::string& level);
	static void SetLogTags(const std::vector<std::string>& tags);
	static void SetDtlsCertificateAndPrivateKeyFiles();
	static void PrintConfiguration();
	// Serves "worker.updateSettings": the log level and tags of this thread.
	static void HandleRequest(Channel::ChannelRequest* request);

public:
	static thread_local Configuration configuration;

	static const absl::flat_hash_map<std::string, LogLevel> String2LogLevel;
	static const absl::flat_hash_map<LogLevel, std::string> LogLevel2String;
};

// Defined inline so that every log statement tests the thread-local guard in
// place instead of calling an out-of-line wrapper.
inline thread_local Settings::Configuration Settings::configuration;
