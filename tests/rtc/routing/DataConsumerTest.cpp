// A data consumer of type sctp in-process, fed as its transport and SCTP
// association feed it: when it is active, the buffered-amount-low event and
// its arming, and "dataConsumer.send" answered through the completion
// callback the transport's send calls.

#include "rtc/routing/DataConsumer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelRequest.hpp"
#include "rtc/transports/SctpAssociation.hpp"
#include "tests/TestLoop.hpp"
#include "tests/channel/ChannelHost.hpp"
#include "tests/rtc/transports/SctpAssociationRecorder.hpp"
#include "worker/DepUsrSCTP.hpp"
#include "worker/QuorvelTypeError.hpp"

namespace
{
	using Method = FBS::Request::Method;
	using Event = FBS::Notification::Event;

	// Only its presence matters: the data consumer sends through its transport.
	// A real association, left idle, with usrsctp set up while it lives.
	class PresentAssociation
	{
	public:
		PresentAssociation()
		{
			DepUsrSCTP::ClassInit();
			DepUsrSCTP::CreateChecker();

			this->address = std::make_unique<UsrSctpAddress>();
		}

		~PresentAssociation()
		{
			this->address.reset();

			DepUsrSCTP::CloseChecker();
			DepUsrSCTP::ClassDestroy();
		}

		RTC::SctpAssociation* Get() const { return &this->address->association; }

	private:
		std::unique_ptr<UsrSctpAddress> address;
	};

	// The owning transport: records what it is asked to send and finishes each
	// send with the configured result, as a transport's send does.
	class RecordingTransport : public RTC::DataConsumer::Listener
	{
	public:
		void OnDataConsumerSendMessage(
			RTC::DataConsumer* /*dataConsumer*/, const uint8_t* msg, size_t len, uint32_t ppid,
			const std::function<void(bool, bool)>* onDone) override
		{
			this->sent.emplace_back(std::vector<uint8_t>(msg, msg + len), ppid);

			if (onDone)
			{
				(*onDone)(this->result.first, this->result.second);
				delete onDone;
			}
		}
		void OnDataConsumerDataProducerClosed(RTC::DataConsumer* /*dataConsumer*/) override {}

	public:
		// (sent, SCTP send buffer full)
		std::pair<bool, bool> result { true, false };
		std::vector<std::pair<std::vector<uint8_t>, uint32_t>> sent;
	};

	class DataConsumer : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			this->channel = std::make_unique<Channel::ChannelSocket>(
				ChannelHost::Read, &this->host, ChannelHost::Write, &this->host);
			this->shared = std::make_unique<RTC::Shared>(
				std::make_unique<ChannelMessageRegistrator>(),
				std::make_unique<Channel::ChannelNotifier>(this->channel.get()));
		}

		void TearDown() override
		{
			this->dataConsumer.reset();
			this->shared.reset();
			this->channel->Close();
			this->channel.reset();

			LoopTest::TearDown();
		}

		void Create(RTC::SctpAssociation* association, size_t maxMessageSize = 262144u)
		{
			// The id is free again for the new one.
			this->dataConsumer.reset();

			flatbuffers::FlatBufferBuilder builder;
			FBS::SctpParameters::SctpStreamParametersBuilder parameters(builder);

			parameters.add_streamId(3u);

			const auto parametersOffset = parameters.Finish();

			builder.Finish(FBS::Transport::CreateConsumeDataRequestDirect(
				builder, "dc1", "dp1", FBS::DataProducer::Type::SCTP, parametersOffset));

			this->dataConsumer = std::make_unique<RTC::DataConsumer>(
				this->shared.get(), "dc1", "dp1", association, &this->transport,
				flatbuffers::GetRoot<FBS::Transport::ConsumeDataRequest>(builder.GetBufferPointer()),
				maxMessageSize);
		}

		// Handles one request as the channel dispatches it and returns what the
		// host received since the last call.
		std::vector<std::shared_ptr<ReceivedMessage>>
		Handle(Method method, const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			const auto message =
				WorkerDriver::BuildRequest(++this->requestId, method, "dc1", body, false);
			const auto* data = FBS::Message::GetMessage(message.data())->body_as_Request();
			Channel::ChannelRequest request(this->channel.get(), data);

			try
			{
				this->dataConsumer->HandleRequest(&request);
			}
			catch (const QuorvelTypeError& error)
			{
				request.TypeError(error.what());
			}
			catch (const QuorvelError& error)
			{
				request.Error(error.what());
			}

			return NewFrames();
		}

		std::vector<std::shared_ptr<ReceivedMessage>> NewFrames()
		{
			const auto frames = this->host.Frames();
			std::vector<std::shared_ptr<ReceivedMessage>> fresh(
				frames.begin() + static_cast<std::ptrdiff_t>(this->seen), frames.end());

			this->seen = frames.size();

			return fresh;
		}

		// The buffered amounts of the low events among the frames.
		static std::vector<uint32_t>
		LowEvents(const std::vector<std::shared_ptr<ReceivedMessage>>& frames)
		{
			std::vector<uint32_t> amounts;

			for (const auto& frame : frames)
			{
				const auto* notification = frame->Notification();

				if (notification && notification->event() == Event::DATACONSUMER_BUFFERED_AMOUNT_LOW)
				{
					amounts.push_back(
						notification->body_as_DataConsumer_BufferedAmountLowNotification()->bufferedAmount());
				}
			}

			return amounts;
		}

		std::vector<std::shared_ptr<ReceivedMessage>> SetThreshold(uint32_t threshold)
		{
			return Handle(
				Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD,
				[threshold](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { FBS::Request::Body::DataConsumer_SetBufferedAmountLowThresholdRequest,
														 FBS::DataConsumer::CreateSetBufferedAmountLowThresholdRequest(
															 builder, threshold)
															 .Union() };
				});
		}

		std::vector<uint32_t> Report(uint32_t amount)
		{
			this->dataConsumer->SctpAssociationBufferedAmount(amount);

			return LowEvents(NewFrames());
		}

		std::vector<std::shared_ptr<ReceivedMessage>> Send(const std::vector<uint8_t>& data)
		{
			return Handle(
				Method::DATACONSUMER_SEND,
				[data](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair {
						FBS::Request::Body::DataConsumer_SendRequest,
						FBS::DataConsumer::CreateSendRequestDirect(builder, 53u, &data).Union()
					};
				});
		}

		static void ExpectAnswer(
			const std::vector<std::shared_ptr<ReceivedMessage>>& frames, bool accepted,
			const std::string& reason)
		{
			ASSERT_EQ(frames.size(), 1u);
			ASSERT_NE(frames[0]->Response(), nullptr);
			EXPECT_EQ(frames[0]->Accepted(), accepted);
			EXPECT_EQ(frames[0]->Reason(), reason);
		}

		ChannelHost host;
		std::unique_ptr<Channel::ChannelSocket> channel;
		std::unique_ptr<RTC::Shared> shared;
		RecordingTransport transport;
		std::unique_ptr<RTC::DataConsumer> dataConsumer;
		uint32_t requestId { 0u };
		size_t seen { 0u };
	};
} // namespace

TEST_F(DataConsumer, ActiveOnlyWithTransportAndAssociationConnected)
{
	PresentAssociation association;

	Create(association.Get());

	std::vector<uint16_t> none;
	const uint8_t byte { 1u };
	const auto send = [&]()
	{ return this->dataConsumer->SendMessage(&byte, 1u, 51u, none, std::nullopt); };

	EXPECT_FALSE(send());

	this->dataConsumer->TransportConnected();
	EXPECT_FALSE(send());

	this->dataConsumer->SctpAssociationConnected();
	EXPECT_TRUE(send());

	this->dataConsumer->SctpAssociationClosed();
	EXPECT_FALSE(send());

	this->dataConsumer->SctpAssociationConnected();
	this->dataConsumer->DataProducerPaused();
	EXPECT_FALSE(send());

	this->dataConsumer->DataProducerResumed();
	this->dataConsumer->TransportDisconnected();
	EXPECT_FALSE(send());

	EXPECT_EQ(this->transport.sent.size(), 1u);
}

TEST_F(DataConsumer, BufferedAmountLow)
{
	Create(nullptr);

	// Threshold above what is buffered: due at once, right after the reply.
	this->dataConsumer->SctpAssociationBufferedAmount(50u);
	NewFrames();

	auto frames = SetThreshold(100u);

	ASSERT_EQ(frames.size(), 2u);
	EXPECT_TRUE(frames[0]->Accepted());
	EXPECT_EQ(LowEvents(frames), (std::vector<uint32_t> { 50u }));

	// Threshold below what is buffered: armed, the event waits for the amount
	// to come down.
	EXPECT_TRUE(Report(500u).empty());
	EXPECT_TRUE(LowEvents(SetThreshold(100u)).empty());
	EXPECT_EQ(Report(80u), (std::vector<uint32_t> { 80u }));
	EXPECT_TRUE(Report(60u).empty());
	EXPECT_TRUE(Report(150u).empty());
	EXPECT_EQ(Report(90u), (std::vector<uint32_t> { 90u }));

	// At the threshold counts as low.
	EXPECT_TRUE(Report(200u).empty());
	EXPECT_EQ(Report(100u), (std::vector<uint32_t> { 100u }));

	// Armed at 500, then a threshold above the amount: the immediate event
	// leaves the arming, so the next report at or below emits again and
	// disarms.
	EXPECT_TRUE(Report(500u).empty());
	EXPECT_TRUE(LowEvents(SetThreshold(100u)).empty());
	EXPECT_EQ(LowEvents(SetThreshold(600u)), (std::vector<uint32_t> { 500u }));
	EXPECT_EQ(Report(400u), (std::vector<uint32_t> { 400u }));
	EXPECT_TRUE(Report(300u).empty());

	// Without an association there is no amount to ask for.
	ExpectAnswer(
		Handle(Method::DATACONSUMER_GET_BUFFERED_AMOUNT), false, "no SCTP association present");
}

TEST_F(DataConsumer, BufferedAmountAndSendBufferFullEvents)
{
	PresentAssociation association;

	Create(association.Get());
	this->dataConsumer->SctpAssociationBufferedAmount(1234u);

	auto frames = Handle(Method::DATACONSUMER_GET_BUFFERED_AMOUNT);

	ASSERT_EQ(frames.size(), 1u);
	ASSERT_TRUE(frames[0]->Accepted());
	EXPECT_EQ(
		frames[0]->Body<FBS::DataConsumer::GetBufferedAmountResponse>()->bufferedAmount(), 1234u);

	this->dataConsumer->SctpAssociationSendBufferFull();
	frames = NewFrames();
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(frames[0]->Notification()->event(), Event::DATACONSUMER_SCTP_SEND_BUFFER_FULL);
	EXPECT_EQ(frames[0]->Notification()->handlerId()->str(), "dc1");

	// The statistics carry the last reported amount.
	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(this->dataConsumer->FillBufferStats(builder));
	EXPECT_EQ(
		flatbuffers::GetRoot<FBS::DataConsumer::GetStatsResponse>(builder.GetBufferPointer())
			->bufferedAmount(),
		1234u);
}

TEST_F(DataConsumer, SendAnsweredByCompletion)
{
	Create(nullptr, 4u);
	ExpectAnswer(Send({ 1, 2, 3 }), false, "no SCTP association present");

	PresentAssociation association;

	Create(association.Get(), 4u);

	// Not yet active: dropped, answered by the callback.
	ExpectAnswer(Send({ 1, 2, 3 }), false, "message send failed");

	this->dataConsumer->TransportConnected();
	this->dataConsumer->SctpAssociationConnected();

	ExpectAnswer(Send({ 1, 2, 3, 4 }), true, "");
	ASSERT_EQ(this->transport.sent.size(), 1u);
	EXPECT_EQ(this->transport.sent[0].first, (std::vector<uint8_t> { 1, 2, 3, 4 }));
	EXPECT_EQ(this->transport.sent[0].second, 53u);

	ExpectAnswer(
		Send({ 1, 2, 3, 4, 5 }), false,
		"given message exceeds maxMessageSize value [maxMessageSize:4, len:5]");

	this->transport.result = { false, true };
	ExpectAnswer(Send({ 1 }), false, "sctpsendbufferfull");

	this->transport.result = { false, false };
	ExpectAnswer(Send({ 1 }), false, "message send failed");

	// A paused data consumer answers as a failed send; every message the
	// transport got counts, sent or not.
	this->transport.result = { true, false };
	ASSERT_EQ(Handle(Method::DATACONSUMER_PAUSE).size(), 1u);
	ExpectAnswer(Send({ 1 }), false, "message send failed");

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(this->dataConsumer->FillBufferStats(builder));

	const auto* stats =
		flatbuffers::GetRoot<FBS::DataConsumer::GetStatsResponse>(builder.GetBufferPointer());

	EXPECT_EQ(stats->messagesSent(), 3u);
	EXPECT_EQ(stats->bytesSent(), 6u);
}

TEST_F(DataConsumer, SctpDump)
{
	Create(nullptr);

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(this->dataConsumer->FillBuffer(builder));

	const auto* dump =
		flatbuffers::GetRoot<FBS::DataConsumer::DumpResponse>(builder.GetBufferPointer());

	EXPECT_EQ(dump->type(), FBS::DataProducer::Type::SCTP);
	ASSERT_NE(dump->sctpStreamParameters(), nullptr);
	EXPECT_EQ(dump->sctpStreamParameters()->streamId(), 3u);
	EXPECT_EQ(dump->dataProducerId()->str(), "dp1");
	EXPECT_EQ(dump->subchannels()->size(), 0u);
}
