// The transport base's SCTP hookup in-process: two routers, as two workers
// would be, each with a direct transport and an SCTP-enabled transport whose
// network is joined to the other's (each one's SCTP packets handed to the
// other's receive path outside the library's calls). Messages travel direct
// -> sctp -> sctp -> direct; the association's state reaches the controlling
// process as event 5; closing a data consumer resets its stream at the peer;
// the buffered-amount-low event follows a burst; the SCTP options are
// checked.

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelNotification.hpp"
#include "channel/ChannelRequest.hpp"
#include "rtc/routing/Router.hpp"
#include "rtc/routing/Transport.hpp"
#include "rtc/transports/DirectTransport.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/RoutingHost.hpp"
#include "worker/DepUsrSCTP.hpp"
#include "worker/QuorvelTypeError.hpp"

namespace
{
	using Bytes = std::vector<uint8_t>;
	using Method = FBS::Request::Method;
	using Event = FBS::Notification::Event;
	using Type = FBS::DataProducer::Type;

	// Describes one SCTP transport's options. The defaults give a valid SCTP-enabled transport, so
	// each error case changes only the field it tests.
	struct SctpOptions
	{
		bool enableSctp { true };
		bool direct { false };
		// This flag decides whether the NumSctpStreams table is written at all; os is only used
		// when it is. A present but empty table gives 1024 streams each way, as
		// DumpAndStatsBeforeTheAssociationStarts shows.
		bool numSctpStreams { true };
		std::optional<uint16_t> os {};
		std::optional<uint32_t> maxSctpMessageSize { 262144u };
		std::optional<uint32_t> sctpSendBufferSize {};
		bool isDataChannel { false };
	};

	// Options kept alive for the transport's constructor.
	struct OptionsBuffer
	{
		// The NumSctpStreams table is built before OptionsBuilder starts, because FlatBuffers
		// cannot build a nested table while another table is under construction. Optional fields
		// are added only when set, so a missing field reaches the transport as absent and can
		// trigger its "missing" errors.
		explicit OptionsBuffer(const SctpOptions& o)
		{
			flatbuffers::Offset<FBS::SctpParameters::NumSctpStreams> numSctpStreams;

			if (o.numSctpStreams)
			{
				FBS::SctpParameters::NumSctpStreamsBuilder streams(this->builder);

				if (o.os)
				{
					streams.add_OS(*o.os);
				}

				numSctpStreams = streams.Finish();
			}

			FBS::Transport::OptionsBuilder options(this->builder);

			options.add_direct(o.direct);
			options.add_enableSctp(o.enableSctp);
			options.add_isDataChannel(o.isDataChannel);

			if (o.numSctpStreams)
			{
				options.add_numSctpStreams(numSctpStreams);
			}

			if (o.maxSctpMessageSize)
			{
				options.add_maxSctpMessageSize(*o.maxSctpMessageSize);
			}

			if (o.sctpSendBufferSize)
			{
				options.add_sctpSendBufferSize(*o.sctpSendBufferSize);
			}

			this->builder.Finish(options.Finish());
		}

		const FBS::Transport::Options* Get() const
		{
			return flatbuffers::GetRoot<FBS::Transport::Options>(this->builder.GetBufferPointer());
		}

		flatbuffers::FlatBufferBuilder builder;
	};

	// A transport whose network is a queue of the SCTP packets it sends.
	class LinkedTransport : public RTC::Transport
	{
	public:
		// OptionsBuffer is a temporary that lives until the end of the full expression. The
		// Options pointer is therefore valid only while the base constructor runs.
		LinkedTransport(
			RTC::Shared* services, const std::string& transportId, RTC::Transport::Listener* owner,
			const SctpOptions& options)
				: RTC::Transport(services, transportId, owner, OptionsBuffer(options).Get())
		{
		}

		// Destroying() is called from this class's destructor, so virtual calls made during it
		// still reach this class's overrides.
		~LinkedTransport() override { Destroying(); }

		using RTC::Transport::ReceiveSctpData;

		// The flag is set before Connected() or Disconnected() runs, so IsConnected() already
		// reports the new value when the base transport reacts.
		void SetConnected(bool value)
		{
			this->connected = value;

			value ? Connected() : Disconnected();
		}

		bool IsConnected() const override { return this->connected; }
		void SendRtpPacket(
			RTC::Consumer* /*consumer*/, RTC::RTP::Packet* /*packet*/,
			const std::function<void(bool)>* onDone) override
		{
			delete onDone;
		}
		void SendRtcpPacket(RTC::RTCP::Packet* /*packet*/) override {}
		void SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* /*packet*/) override {}
		void SendMessage(
			RTC::DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
			const std::function<void(bool, bool)>* onDone) override
		{
			// Data consumers' messages go out through the SCTP association, and the onDone
			// callback is handed on with them.
			SendSctpMessage(dataConsumer, msg, len, ppid, onDone);
		}
		void SendSctpData(const uint8_t* data, size_t len) override
		{
			// The bytes are copied into the queue, so the outbox owns each packet apart from the
			// caller's buffer.
			this->outbox.emplace_back(data, data + len);
		}
		void RecvStreamClosed(uint32_t /*ssrc*/) override {}
		void SendStreamClosed(uint32_t /*ssrc*/) override {}

	public:
		std::deque<Bytes> outbox;

	private:
		bool connected { false };
	};

	// The base Options table is finished before DirectTransportOptions wraps it. The builder is
	// local, so the options are only read during construction.
	std::unique_ptr<RTC::DirectTransport>
	makeDirectTransport(RTC::Shared* shared, const std::string& id, RTC::Router* router)
	{
		flatbuffers::FlatBufferBuilder builder;
		FBS::Transport::OptionsBuilder base(builder);

		base.add_direct(true);

		const auto baseOffset = base.Finish();

		builder.Finish(FBS::DirectTransport::CreateDirectTransportOptions(builder, baseOffset));

		return std::make_unique<RTC::DirectTransport>(
			shared, id, router,
			flatbuffers::GetRoot<FBS::DirectTransport::DirectTransportOptions>(
				builder.GetBufferPointer()));
	}

	// The lambda captures by value so it can outlive this call. SCTP stream parameters are written
	// only for Type::SCTP; for DIRECT the offset stays null and the field is absent.
	WorkerDriver::RequestBodyBuilder produceData(const std::string& id, Type type, uint16_t streamId)
	{
		return [=](flatbuffers::FlatBufferBuilder& builder)
		{
			flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> parameters;

			if (type == Type::SCTP)
			{
				parameters = FBS::SctpParameters::CreateSctpStreamParameters(builder, streamId);
			}

			return std::pair { FBS::Request::Body::Transport_ProduceDataRequest,
												 FBS::Transport::CreateProduceDataRequestDirect(
													 builder, id.c_str(), type, parameters, "label", "chat", false)
													 .Union() };
		};
	}

	WorkerDriver::RequestBodyBuilder consumeData(
		const std::string& id, const std::string& dataProducerId, Type type, uint16_t streamId)
	{
		return [=](flatbuffers::FlatBufferBuilder& builder)
		{
			flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> parameters;

			if (type == Type::SCTP)
			{
				parameters = FBS::SctpParameters::CreateSctpStreamParameters(builder, streamId);
			}

			return std::pair { FBS::Request::Body::Transport_ConsumeDataRequest,
												 FBS::Transport::CreateConsumeDataRequestDirect(
													 builder, id.c_str(), dataProducerId.c_str(), type, parameters)
													 .Union() };
		};
	}

	// Builds the body that asks the transport to close the data consumer with this id.
	WorkerDriver::RequestBodyBuilder closeDataConsumer(const std::string& id)
	{
		return [=](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				FBS::Request::Body::Transport_CloseDataConsumerRequest,
				FBS::Transport::CreateCloseDataConsumerRequestDirect(builder, id.c_str()).Union()
			};
		};
	}

	// Builds the body that sets a data consumer's buffered-amount-low threshold, in bytes.
	WorkerDriver::RequestBodyBuilder setThreshold(uint32_t threshold)
	{
		return [=](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				FBS::Request::Body::DataConsumer_SetBufferedAmountLowThresholdRequest,
				FBS::DataConsumer::CreateSetBufferedAmountLowThresholdRequest(builder, threshold).Union()
			};
		};
	}

	class TransportSctp : public LoopTest
	{
	protected:
		// usrsctp is initialised and its checker created before any transport exists; TearDown
		// closes them only after every transport is gone. Both routers share one RoutingHost and
		// have no listener.
		void SetUp() override
		{
			LoopTest::SetUp();
			DepUsrSCTP::ClassInit();
			DepUsrSCTP::CreateChecker();

			this->routing.emplace();
			this->router1 = std::make_unique<RTC::Router>(&this->routing->shared, "r1", nullptr);
			this->router2 = std::make_unique<RTC::Router>(&this->routing->shared, "r2", nullptr);
		}

		// Producers and consumers are closed in the order of `transports` before any transport is
		// destroyed. The routers and the routing host go last because the transports point to
		// them.
		void TearDown() override
		{
			for (auto* transport : this->transports)
			{
				transport->CloseProducersAndConsumers();
			}

			this->transports.clear();
			this->direct1.reset();
			this->direct2.reset();
			this->sctp1.reset();
			this->sctp2.reset();
			this->router1.reset();
			this->router2.reset();
			this->routing.reset();

			DepUsrSCTP::CloseChecker();
			DepUsrSCTP::ClassDestroy();
			LoopTest::TearDown();
		}

		// direct1 and sctp1 on r1, sctp2 and direct2 on r2; the SCTP transports
		// joined and connected.
		void
		Build(const SctpOptions& options1 = SctpOptions(), const SctpOptions& options2 = SctpOptions())
		{
			auto* shared = &this->routing->shared;

			this->direct1 = makeDirectTransport(shared, "direct1", this->router1.get());
			this->direct2 = makeDirectTransport(shared, "direct2", this->router2.get());
			this->sctp1 =
				std::make_unique<LinkedTransport>(shared, "sctp1", this->router1.get(), options1);
			this->sctp2 =
				std::make_unique<LinkedTransport>(shared, "sctp2", this->router2.get(), options2);
			// Data consumers go before the data producers they consume.
			this->transports = { this->direct2.get(), this->sctp1.get(), this->sctp2.get(),
													 this->direct1.get() };
			// Both sides are connected only after both exist, so packets sent while connecting
			// have a peer to be pumped to.
			this->sctp1->SetConnected(true);
			this->sctp2->SetConnected(true);
		}

		// A null transport means the request goes to the handler registered under handlerId, such
		// as a data consumer. A QuorvelError becomes an error response, so the test sees a
		// rejection instead of an exception; the response is then awaited by its request id.
		std::shared_ptr<ReceivedMessage> Request(
			RTC::Transport* transport, Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body)
		{
			const auto bytes =
				WorkerDriver::BuildRequest(++this->requestId, method, handlerId, body, false);
			Channel::ChannelRequest request(
				&this->routing->channel, FBS::Message::GetMessage(bytes.data())->body_as_Request());

			try
			{
				if (transport)
				{
					transport->HandleRequest(&request);
				}
				else
				{
					this->routing->shared.channelMessageRegistrator->GetChannelRequestHandler(handlerId)
						->HandleRequest(&request);
				}
			}
			catch (const QuorvelError& error)
			{
				request.Error(error.what());
			}

			return this->routing->host.AwaitResponse(this->requestId);
		}

		// Builds a DATAPRODUCER_SEND notification and dispatches it to the handler registered
		// under the data producer's id, as the controlling process would.
		void Send(const std::string& dataProducerId, const Bytes& data, uint32_t ppid)
		{
			const auto bytes = WorkerDriver::BuildNotification(
				Event::DATAPRODUCER_SEND, dataProducerId,
				[&](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair {
						FBS::Notification::Body::DataProducer_SendNotification,
						FBS::DataProducer::CreateSendNotificationDirect(builder, ppid, &data).Union()
					};
				},
				false);
			Channel::ChannelNotification notification(
				FBS::Message::GetMessage(bytes.data())->body_as_Notification());

			this->routing->shared.channelMessageRegistrator->GetChannelNotificationHandler(dataProducerId)
				->HandleNotification(&notification);
		}

		// Hands the queued SCTP packets over both ways until none is left.
		void Pump()
		{
			// Both directions alternate until both queues are empty, because handing packets to
			// one side can queue replies in its own outbox.
			while (!this->sctp1->outbox.empty() || !this->sctp2->outbox.empty())
			{
				Deliver(*this->sctp1, *this->sctp2);
				Deliver(*this->sctp2, *this->sctp1);
			}
		}

		// Pumps and lets the library's timers run until done() or `maxMs`.
		bool RunUntil(const std::function<bool()>& done, uint64_t maxMs = 10000u)
		{
			auto* checker = DepUsrSCTP::GetChecker();

			// Each round pumps, checks done(), then fires the checker's timer once, advancing the
			// test clock by one checker interval. With maxMs 500, rounds run for passedMs 0,
			// IntervalMs, 2×IntervalMs and so on up to 500, so done() is checked after the last
			// pump.
			for (uint64_t passedMs { 0u }; passedMs <= maxMs; passedMs += DepUsrSCTP::Checker::IntervalMs)
			{
				Pump();

				if (done())
				{
					return true;
				}

				this->clock.Fire(checker->GetTimer(), checker);
			}

			return false;
		}

		// The messages notified as event 28 for the data consumer.
		std::vector<Bytes> Messages(const std::string& dataConsumerId)
		{
			std::vector<Bytes> messages;

			// Only DATACONSUMER_MESSAGE notifications are kept; other events for the same id are
			// skipped. Order follows notification order.
			for (const auto& frame : this->routing->Notifications(dataConsumerId))
			{
				const auto* notification = frame->Notification();

				if (notification->event() == Event::DATACONSUMER_MESSAGE)
				{
					const auto* data = notification->body_as_DataConsumer_MessageNotification()->data();

					messages.emplace_back(data->begin(), data->end());
				}
			}

			return messages;
		}

		// The states notified as event 5 for the transport.
		std::vector<FBS::SctpAssociation::SctpState> States(const std::string& transportId)
		{
			std::vector<FBS::SctpAssociation::SctpState> states;

			// Collects, in order, only the SCTP state-change notifications for the transport.
			for (const auto& frame : this->routing->Notifications(transportId))
			{
				const auto* notification = frame->Notification();

				if (notification->event() == Event::TRANSPORT_SCTP_STATE_CHANGE)
				{
					states.push_back(
						notification->body_as_Transport_SctpStateChangeNotification()->sctpState());
				}
			}

			return states;
		}

		// dp1 (direct) -> dc1 (sctp, stream 1) ... dp2 (sctp, stream 1) -> dc2 (direct).
		void Chain()
		{
			// Each data consumer is created after the data producer it consumes, and the SCTP side
			// uses stream 1 on both transports so the peer's data producer matches the stream.
			ASSERT_TRUE(Request(
										this->direct1.get(), Method::TRANSPORT_PRODUCE_DATA, "direct1",
										produceData("dp1", Type::DIRECT, 0u))
										->Accepted());
			ASSERT_TRUE(Request(
										this->sctp1.get(), Method::TRANSPORT_CONSUME_DATA, "sctp1",
										consumeData("dc1", "dp1", Type::SCTP, 1u))
										->Accepted());
			ASSERT_TRUE(Request(
										this->sctp2.get(), Method::TRANSPORT_PRODUCE_DATA, "sctp2",
										produceData("dp2", Type::SCTP, 1u))
										->Accepted());
			ASSERT_TRUE(Request(
										this->direct2.get(), Method::TRANSPORT_CONSUME_DATA, "direct2",
										consumeData("dc2", "dp2", Type::DIRECT, 0u))
										->Accepted());
			// Two states each, CONNECTING then CONNECTED, mean both ends of the association are up
			// before a test sends.
			ASSERT_TRUE(
				RunUntil([this] { return States("sctp1").size() == 2u && States("sctp2").size() == 2u; }));
		}

		TestClock clock;
		std::optional<RoutingHost> routing;
		std::unique_ptr<RTC::Router> router1;
		std::unique_ptr<RTC::Router> router2;
		std::unique_ptr<RTC::DirectTransport> direct1;
		std::unique_ptr<RTC::DirectTransport> direct2;
		std::unique_ptr<LinkedTransport> sctp1;
		std::unique_ptr<LinkedTransport> sctp2;
		std::vector<RTC::Transport*> transports;
		uint32_t requestId { 0u };

	private:
		// Each packet is moved out before pop_front so it stays valid. Replies produced by
		// ReceiveSctpData land in `to`'s outbox and are handled by Pump's next call.
		static void Deliver(LinkedTransport& from, LinkedTransport& to)
		{
			while (!from.outbox.empty())
			{
				const Bytes packet = std::move(from.outbox.front());

				from.outbox.pop_front();
				to.ReceiveSctpData(packet.data(), packet.size());
			}
		}
	};
} // namespace

// Each case builds a transport expecting a QuorvelTypeError with the given text. A constructor
// that does not throw is reported as "no error".
TEST_F(TransportSctp, OptionErrors)
{
	const struct
	{
		const char* name;
		SctpOptions options;
		const char* error;
	} cases[] = {
		// Even with every other SCTP option present.
		{ "direct", { .direct = true }, "cannot enable SCTP in a direct Transport" },
		// Before the maximum message size is looked at.
		{ "no stream numbers",
			{ .numSctpStreams = false, .maxSctpMessageSize = std::nullopt },
			"numSctpStreams missing" },
		{ "no maximum message size",
			{ .maxSctpMessageSize = std::nullopt },
			"maxSctpMessageSize missing" },
		{ "send buffer too large",
			{ .sctpSendBufferSize = 268435457u },
			"wrong sctpSendBufferSize (maximum value exceeded)" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		try
		{
			// When construction throws, no transport object exists, so nothing is destroyed here.
			LinkedTransport transport(&this->routing->shared, "t1", this->router1.get(), c.options);

			ADD_FAILURE() << "no error";
		}
		catch (const QuorvelTypeError& error)
		{
			EXPECT_STREQ(error.what(), c.error);
		}
	}
}

TEST_F(TransportSctp, DumpAndStatsBeforeTheAssociationStarts)
{
	// The SCTP-disabled transport is the baseline for a dump without SCTP fields.
	LinkedTransport plain(&this->routing->shared, "t0", this->router1.get(), { .enableSctp = false });
	LinkedTransport transport(
		&this->routing->shared, "t1", this->router1.get(),
		{ .maxSctpMessageSize = 100000u, .sctpSendBufferSize = 268435456u });
	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(transport.FillBuffer(builder));

	const auto* dump = flatbuffers::GetRoot<FBS::Transport::Dump>(builder.GetBufferPointer());

	ASSERT_NE(dump->sctpParameters(), nullptr);
	// Empty stream numbers: 1024 each way.
	EXPECT_EQ(dump->sctpParameters()->OS(), 1024u);
	EXPECT_EQ(dump->sctpParameters()->MIS(), 1024u);
	EXPECT_EQ(dump->sctpParameters()->sendBufferSize(), 268435456u);
	EXPECT_EQ(dump->maxMessageSize(), 100000u);
	EXPECT_EQ(dump->sctpState(), FBS::SctpAssociation::SctpState::NEW);
	EXPECT_NE(dump->sctpListener(), nullptr);

	flatbuffers::FlatBufferBuilder statsBuilder;

	statsBuilder.Finish(transport.FillBufferStats(statsBuilder));
	EXPECT_EQ(
		flatbuffers::GetRoot<FBS::Transport::Stats>(statsBuilder.GetBufferPointer())->sctpState(),
		FBS::SctpAssociation::SctpState::NEW);

	flatbuffers::FlatBufferBuilder plainBuilder;

	plainBuilder.Finish(plain.FillBuffer(plainBuilder));

	const auto* plainDump =
		flatbuffers::GetRoot<FBS::Transport::Dump>(plainBuilder.GetBufferPointer());

	EXPECT_EQ(plainDump->sctpParameters(), nullptr);
	// Without SCTP the dump has no state at all, not NEW.
	EXPECT_FALSE(plainDump->sctpState().has_value());

	// Connected, but with neither data channels nor SCTP data: no association
	// starts and no state is notified.
	transport.SetConnected(true);

	EXPECT_TRUE(transport.outbox.empty());
	EXPECT_TRUE(States("t1").empty());

	// An SCTP packet on a transport without SCTP is dropped.
	const Bytes packet(28u, 0u);

	// Only needs to return without effect; 28 zero bytes stand for any SCTP packet.
	plain.ReceiveSctpData(packet.data(), packet.size());
}

TEST_F(TransportSctp, MessagesTravelDirectSctpSctpDirect)
{
	Build();
	Chain();

	EXPECT_EQ(
		States("sctp1"), (std::vector { FBS::SctpAssociation::SctpState::CONNECTING,
																		FBS::SctpAssociation::SctpState::CONNECTED }));
	EXPECT_EQ(
		States("sctp2"), (std::vector { FBS::SctpAssociation::SctpState::CONNECTING,
																		FBS::SctpAssociation::SctpState::CONNECTED }));

	const Bytes small { 'h', 'i' };
	// 100000 bytes is below the default maxSctpMessageSize of 262144 on both sides. The i * 13
	// pattern, truncated to a byte, makes reordered or lost fragments show in the comparison.
	Bytes large(100000u);

	for (size_t i { 0u }; i < large.size(); ++i)
	{
		large[i] = static_cast<uint8_t>(i * 13u);
	}

	// 51 and 53 are the WebRTC string and binary payload protocol identifiers, so both kinds are
	// carried end to end.
	Send("dp1", small, 51u);
	Send("dp1", large, 53u);

	ASSERT_TRUE(RunUntil([this] { return Messages("dc2").size() == 2u; }));

	const auto messages = Messages("dc2");

	EXPECT_TRUE(messages[0] == small);
	EXPECT_TRUE(messages[1] == large);
}

TEST_F(TransportSctp, MessageForAStreamWithoutDataProducerIsDropped)
{
	Build();
	Chain();

	// Captures warnings tagged sctp from here on, so only lines produced by this test are
	// searched.
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::sctp);

	// Another stream from sctp1, which nothing on sctp2 produces.
	ASSERT_TRUE(Request(
								this->sctp1.get(), Method::TRANSPORT_CONSUME_DATA, "sctp1",
								consumeData("dc3", "dp1", Type::SCTP, 7u))
								->Accepted());
	Send("dp1", { 1, 2, 3 }, 51u);
	// The message on stream 1 arriving at dc2 shows the burst went through. The 500 ms that follow
	// give a stray stream-7 message time to arrive if it were wrongly delivered.
	ASSERT_TRUE(RunUntil([this] { return Messages("dc2").size() == 1u; }));
	// The condition is never true, so this only runs 500 ms of pumping and library timers; the
	// result is ignored.
	RunUntil([] { return false; }, 500u);

	EXPECT_EQ(Messages("dc2").size(), 1u);
	EXPECT_NE(
		std::find(
			log.sink.lines.begin(), log.sink.lines.end(),
			"WRTC::Transport::OnSctpAssociationMessageReceived() | no suitable DataProducer for received "
			"SCTP message [streamId:7]"),
		log.sink.lines.end());
}

TEST_F(TransportSctp, ClosingADataConsumerResetsItsStreamAtThePeer)
{
	Build();
	Chain();

	// Debug level is needed because both expected lines are debug output of the association.
	CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::sctp);

	ASSERT_TRUE(
		Request(
			this->sctp1.get(), Method::TRANSPORT_CLOSE_DATA_CONSUMER, "sctp1", closeDataConsumer("dc1"))
			->Accepted());
	// Gives the stream reset and its reply 500 ms of pumping to complete at both ends.
	RunUntil([] { return false; }, 500u);

	const auto has = [&](const std::string& line)
	{ return std::find(log.sink.lines.begin(), log.sink.lines.end(), line) != log.sink.lines.end(); };

	EXPECT_TRUE(
		has("DRTC::SctpAssociation::ResetSctpStream() | SCTP_RESET_STREAMS sent [streamId:1]"));
	EXPECT_TRUE(has("DRTC::SctpAssociation::OnStreamReset() | SCTP stream reset event [flags:1, "
									"i|o:true|false, num streams:1, stream ids:1]"));
}

TEST_F(TransportSctp, BufferedAmountLowAfterABurst)
{
	Build();
	Chain();

	// The burst of 5 × 20000 = 100000 bytes is far above this 1000-byte threshold, so the buffered
	// amount must fall through it once the peer acknowledges.
	constexpr uint32_t Threshold { 1000u };

	// A null transport sends the request to the handler registered as "dc1", the data consumer
	// itself.
	ASSERT_TRUE(Request(
								nullptr, Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD, "dc1",
								setThreshold(Threshold))
								->Accepted());

	const Bytes message(20000u, 7u);

	// Nothing is acknowledged while the burst goes out.
	for (int i { 0 }; i < 5; ++i)
	{
		Send("dp1", message, 53u);
	}

	const auto lowEvents = [this]
	{
		std::vector<uint32_t> amounts;

		for (const auto& frame : this->routing->Notifications("dc1"))
		{
			const auto* notification = frame->Notification();

			if (notification->event() == Event::DATACONSUMER_BUFFERED_AMOUNT_LOW)
			{
				amounts.push_back(
					notification->body_as_DataConsumer_BufferedAmountLowNotification()->bufferedAmount());
			}
		}

		return amounts;
	};

	// Events already notified are counted first, so only the low event caused by this burst is
	// awaited.
	const size_t before = lowEvents().size();

	ASSERT_TRUE(
		RunUntil([&] { return Messages("dc2").size() == 5u && lowEvents().size() > before; }));

	const auto amounts = lowEvents();

	// Exactly one new event is expected, and its reported amount is at or below the threshold.
	EXPECT_EQ(amounts.size(), before + 1u);
	EXPECT_LE(amounts.back(), Threshold);
}
