// A data producer of type sctp in-process, fed as its transport feeds it the
// messages of the SCTP association: each is counted, paused or not, and only
// forwarded while not paused; nothing is counted as bytes given over the
// channel. Its dump carries its stream parameters.

#include "rtc/routing/DataProducer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
	// The owning transport: what the data producer reports, in order.
	class RecordingTransport : public RTC::DataProducer::Listener
	{
	public:
		void OnDataProducerReceiveData(RTC::DataProducer* /*dataProducer*/, size_t len) override
		{
			this->journal.push_back("data " + std::to_string(len));
		}
		void OnDataProducerMessageReceived(
			RTC::DataProducer* /*dataProducer*/, const uint8_t* msg, size_t len, uint32_t ppid,
			std::vector<uint16_t>& subchannels, std::optional<uint16_t> requiredSubchannel) override
		{
			this->journal.push_back(
				"message " + std::string(msg, msg + len) + " ppid " + std::to_string(ppid) +
				" subchannels " + std::to_string(subchannels.size()) +
				(requiredSubchannel ? " required" : ""));
		}
		void OnDataProducerPaused(RTC::DataProducer* /*dataProducer*/) override
		{
			this->journal.push_back("paused");
		}
		void OnDataProducerResumed(RTC::DataProducer* /*dataProducer*/) override
		{
			this->journal.push_back("resumed");
		}

	public:
		std::vector<std::string> journal;
	};

	std::unique_ptr<RTC::DataProducer>
	MakeSctp(RTC::Shared* shared, RTC::DataProducer::Listener* listener, bool paused)
	{
		flatbuffers::FlatBufferBuilder builder;
		FBS::SctpParameters::SctpStreamParametersBuilder parameters(builder);

		parameters.add_streamId(5u);
		parameters.add_maxRetransmits(2u);

		const auto parametersOffset = parameters.Finish();

		builder.Finish(FBS::Transport::CreateProduceDataRequestDirect(
			builder, "dp1", FBS::DataProducer::Type::SCTP, parametersOffset, "label", nullptr, paused));

		return std::make_unique<RTC::DataProducer>(
			shared, "dp1", 4u, listener,
			flatbuffers::GetRoot<FBS::Transport::ProduceDataRequest>(builder.GetBufferPointer()));
	}

	template <typename T, typename Table>
	const T* Filled(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<Table> offset)
	{
		builder.Finish(offset);

		return flatbuffers::GetRoot<T>(builder.GetBufferPointer());
	}
} // namespace

TEST(DataProducer, SctpMessagesCountedAndForwardedUnlessPaused)
{
	// Nothing here emits: the notifier has no channel.
	RTC::Shared shared(
		std::make_unique<ChannelMessageRegistrator>(),
		std::make_unique<Channel::ChannelNotifier>(nullptr));
	const std::string text { "hello" };
	const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());

	const struct
	{
		const char* name;
		bool paused;
		std::vector<std::string> journal;
	} cases[] = {
		{ "paused", true, {} },
		// The association enforces its own size limit: 5 bytes over a maximum
		// of 4 pass here. Nothing counts as given over the channel.
		{ "not paused",
			false,
			{ "message hello ppid 51 subchannels 0", "message he ppid 53 subchannels 0" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		RecordingTransport transport;
		auto dataProducer = MakeSctp(&shared, &transport, c.paused);
		std::vector<uint16_t> subchannels;

		dataProducer->ReceiveMessage(bytes, text.size(), 51u, subchannels, std::nullopt);
		dataProducer->ReceiveMessage(bytes, 2u, 53u, subchannels, std::nullopt);

		EXPECT_EQ(transport.journal, c.journal);

		flatbuffers::FlatBufferBuilder builder;
		const auto* stats =
			Filled<FBS::DataProducer::GetStatsResponse>(builder, dataProducer->FillBufferStats(builder));

		EXPECT_EQ(stats->messagesReceived(), 2u);
		EXPECT_EQ(stats->bytesReceived(), 7u);
		EXPECT_EQ(stats->label()->str(), "label");
		EXPECT_EQ(stats->protocol()->str(), "");
	}
}

TEST(DataProducer, SctpDumpCarriesStreamParameters)
{
	RTC::Shared shared(
		std::make_unique<ChannelMessageRegistrator>(),
		std::make_unique<Channel::ChannelNotifier>(nullptr));
	RecordingTransport transport;
	auto dataProducer = MakeSctp(&shared, &transport, /*paused*/ false);

	EXPECT_EQ(dataProducer->GetType(), RTC::DataProducer::Type::SCTP);
	EXPECT_EQ(dataProducer->GetSctpStreamParameters().streamId, 5u);
	// A retransmission limit makes the stream unordered.
	EXPECT_FALSE(dataProducer->GetSctpStreamParameters().ordered);

	flatbuffers::FlatBufferBuilder builder;
	const auto* dump =
		Filled<FBS::DataProducer::DumpResponse>(builder, dataProducer->FillBuffer(builder));

	EXPECT_EQ(dump->type(), FBS::DataProducer::Type::SCTP);
	ASSERT_NE(dump->sctpStreamParameters(), nullptr);
	EXPECT_EQ(dump->sctpStreamParameters()->streamId(), 5u);
	EXPECT_EQ(dump->sctpStreamParameters()->maxRetransmits(), flatbuffers::Optional<uint16_t>(2u));
	EXPECT_EQ(dump->label()->str(), "label");
	EXPECT_FALSE(dump->paused());
}
