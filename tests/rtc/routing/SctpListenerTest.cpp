// The SCTP listener of a transport: one data producer per stream id, free
// again once its data producer is removed.

#include "rtc/routing/SctpListener.hpp"

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "rtc/routing/DataProducer.hpp"
#include "worker/QuorvelError.hpp"

namespace
{
	class SctpListener : public ::testing::Test
	{
	protected:
		std::unique_ptr<RTC::DataProducer> Make(const std::string& id, uint16_t streamId)
		{
			flatbuffers::FlatBufferBuilder builder;
			FBS::SctpParameters::SctpStreamParametersBuilder parameters(builder);

			parameters.add_streamId(streamId);

			const auto parametersOffset = parameters.Finish();

			builder.Finish(FBS::Transport::CreateProduceDataRequestDirect(
				builder, id.c_str(), FBS::DataProducer::Type::SCTP, parametersOffset));

			return std::make_unique<RTC::DataProducer>(
				&this->shared, id, 262144u, nullptr,
				flatbuffers::GetRoot<FBS::Transport::ProduceDataRequest>(builder.GetBufferPointer()));
		}

		// Stream id to data producer id, sorted.
		std::map<uint16_t, std::string> Dump(const RTC::SctpListener& listener)
		{
			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(listener.FillBuffer(builder));

			std::map<uint16_t, std::string> entries;

			for (const auto* entry :
					 *flatbuffers::GetRoot<FBS::Transport::SctpListener>(builder.GetBufferPointer())
							->streamIdTable())
			{
				entries[entry->key()] = entry->value()->str();
			}

			return entries;
		}

		// Nothing here emits: the notifier has no channel.
		RTC::Shared shared { std::make_unique<ChannelMessageRegistrator>(),
												 std::make_unique<Channel::ChannelNotifier>(nullptr) };
	};
} // namespace

TEST_F(SctpListener, OneDataProducerPerStream)
{
	RTC::SctpListener listener;
	auto first = Make("dp1", 3u);
	auto second = Make("dp2", 7u);
	auto clash = Make("dp3", 3u);

	EXPECT_TRUE(Dump(listener).empty());

	listener.AddDataProducer(first.get());
	listener.AddDataProducer(second.get());

	try
	{
		listener.AddDataProducer(clash.get());
		ADD_FAILURE() << "a taken stream id was accepted";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(error.what(), "streamId already exists in SCTP listener [streamId:3]");
	}

	EXPECT_EQ(listener.GetDataProducer(3u), first.get());
	EXPECT_EQ(listener.GetDataProducer(7u), second.get());
	EXPECT_EQ(listener.GetDataProducer(4u), nullptr);
	EXPECT_EQ(Dump(listener), (std::map<uint16_t, std::string> { { 3u, "dp1" }, { 7u, "dp2" } }));

	// Removing one frees its stream; removing one not present is no error.
	listener.RemoveDataProducer(first.get());
	listener.RemoveDataProducer(first.get());
	EXPECT_EQ(listener.GetDataProducer(3u), nullptr);

	listener.AddDataProducer(clash.get());
	EXPECT_EQ(listener.GetDataProducer(3u), clash.get());
	EXPECT_EQ(Dump(listener), (std::map<uint16_t, std::string> { { 3u, "dp3" }, { 7u, "dp2" } }));

	// Each transport has its own listener: stream ids never collide across them.
	RTC::SctpListener other;

	other.AddDataProducer(first.get());
	EXPECT_EQ(other.GetDataProducer(3u), first.get());
	EXPECT_EQ(listener.GetDataProducer(3u), clash.get());
}
