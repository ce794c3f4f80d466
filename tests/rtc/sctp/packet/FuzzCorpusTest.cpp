// The packet fuzz target's seed corpus reaches every chunk, parameter and
// error-cause class, so that fuzzing starts from each of them.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "rtc/sctp/packet/Packet.hpp"
#include "tests/rtc/sctp/SctpTestHelpers.hpp"

using namespace RTC::SCTP;

TEST(SctpFuzzCorpus, ReachesEveryClass)
{
	std::set<std::string> chunks;
	std::set<std::string> parameters;
	std::set<std::string> errorCauses;

	for (const auto& entry :
			 std::filesystem::directory_iterator(QUORVEL_SOURCE_DIR "/fuzz/corpus/SctpPacket"))
	{
		std::ifstream file(entry.path(), std::ios::binary);
		const SctpTest::Bytes bytes(
			(std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		const std::unique_ptr<Packet> packet(Packet::Parse(bytes.data(), bytes.size()));

		if (!packet)
		{
			continue;
		}

		for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
		{
			const Chunk* chunk = *it;

			chunks.insert(typeid(*chunk).name());

			for (auto p = chunk->ParametersBegin(); p != chunk->ParametersEnd(); ++p)
			{
				parameters.insert(typeid(**p).name());
			}

			for (auto c = chunk->ErrorCausesBegin(); c != chunk->ErrorCausesEnd(); ++c)
			{
				errorCauses.insert(typeid(**c).name());
			}
		}
	}

	// 17 chunk classes, 16 parameter classes, 13 cause classes, each with the
	// class of unknown ones.
	EXPECT_EQ(chunks.size(), 18u);
	EXPECT_EQ(parameters.size(), 17u);
	EXPECT_EQ(errorCauses.size(), 14u);
}
