#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <absl/base/config.h>

#include "worker/LogLevel.hpp"

// Every file that logs includes this header, and only Settings.cpp uses the
// two name maps; the map header is heavy, so the maps are declared against
// these forward declarations. The spelled-out types are Abseil's defaults for
// the two key types, which Settings.cpp checks against the full header.
namespace absl
{
	ABSL_NAMESPACE_BEGIN
	template <class K, class V, class Hash, class Eq, class Allocator>
	class flat_hash_map;

	namespace container_internal
	{
		struct StringHash;
		struct StringEq;
	} // namespace container_internal

	namespace hash_internal
	{
		template <typename T>
		struct Hash;
	} // namespace hash_internal
	ABSL_NAMESPACE_END
} // namespace absl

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

	static const absl::flat_hash_map<
		std::string, LogLevel, absl::container_internal::StringHash, absl::container_internal::StringEq,
		std::allocator<std::pair<const std::string, LogLevel>>>
		String2LogLevel;
	static const absl::flat_hash_map<
		LogLevel, std::string, absl::hash_internal::Hash<LogLevel>, std::equal_to<LogLevel>,
		std::allocator<std::pair<const LogLevel, std::string>>>
		LogLevel2String;
};

// Defined inline so that every log statement tests the thread-local guard in
// place instead of calling an out-of-line wrapper.
inline thread_local Settings::Configuration Settings::configuration;
