// The transport base's media paths driven in-process on a transport whose
// network is a recorder: consumers' packets stamped with abs-send-time and
// counted, received RTCP dispatched to the consumers it names, the periodic
// compound RTCP with its timer (500 ms after connecting, then 1.0 to 1.5 s),
// and key-frame requests only while connected.

#include "rtc/routing/Transport.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelRequest.hpp"
#include "rtc/routing/SimpleConsumer.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/FeedbackItemsPacket.hpp"
#include "rtc/rtcp/FeedbackPsFirItem.hpp"
#include "rtc/rtcp/FeedbackPsPliPacket.hpp"
#include "rtc/rtcp/FeedbackRtpNackItem.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtcp/ReceiverReport.hpp"
#include "rtc/rtcp/ReceiverReportPacket.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"
#include "rtc/rtp/codecs/VP8.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/RoutingHost.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"

namespace
{
	constexpr uint32_t ProducerSsrc { 5555u };

	// The network of the transport: what it would send, and whether it can.
	class RecordingTransport : public RTC::Transport
	{
	public:
		RecordingTransport(RTC::Shared* services, RTC::Transport::Listener* owner)
				: RTC::Transport(services, "t1", owner, Options())
		{
		}

		using RTC::Transport::Connected;
		using RTC::Transport::Disconnected;
		using RTC::Transport::GetRtcpTimer;
		using RTC::Transport::ReceiveRtcpPacket;
		using RTC::Transport::SendRtcp;

		bool IsConnected() const override { return this->connected; }
		void SendRtpPacket(
			RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet,
			const std::function<void(bool)>* onDone) override
		{
			uint32_t absSendTime { 0u };

			this->rtp.push_back(packet->ReadAbsSendTime(absSendTime) ? absSendTime : 0u);

			if (onDone)
			{
				(*onDone)(true);
				delete onDone;
			}
		}
		void SendRtcpPacket(RTC::RTCP::Packet* /*packet*/) override {}
		void SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet) override
		{
			packet->Serialize(RTC::RTCP::SerializationBuffer);
			this->compounds.emplace_back(packet->GetData(), packet->GetData() + packet->GetSize());
		}
		void SendMessage(
			RTC::DataConsumer* /*dataConsumer*/, const uint8_t* /*msg*/, size_t /*len*/, uint32_t /*ppid*/,
			const std::function<void(bool, bool)>* onDone) override
		{
			delete onDone;
		}
		void SendSctpData(const uint8_t* /*data*/, size_t /*len*/) override {}
		void RecvStreamClosed(uint32_t /*ssrc*/) override {}
		void SendStreamClosed(uint32_t ssrc) override { this->closedSendStreams.push_back(ssrc); }

		// Sender and receiver reports in a sent compound.
		static size_t ReportsIn(const std::vector<uint8_t>& compound, RTC::RTCP::Type type)
		{
			std::vector<uint8_t> bytes(compound);
			size_t count { 0u };

			for (auto* packet = RTC::RTCP::Packet::Parse(bytes.data(), bytes.size()); packet;)
			{
				auto* next = packet->GetNext();

				if (packet->GetType() == type)
				{
					count += packet->GetCount();
				}

				delete packet;

				packet = next;
			}

			return count;
		}

	private:
		static const FBS::Transport::Options* Options()
		{
			static flatbuffers::FlatBufferBuilder builder;

			if (builder.GetSize() == 0u)
			{
				builder.Finish(FBS::Transport::CreateOptions(builder));
			}

			return flatbuffers::GetRoot<FBS::Transport::Options>(builder.GetBufferPointer());
		}

	public:
		bool connected { false };
		// The abs-send-time of each RTP packet sent, 0 without one.
		std::vector<uint32_t> rtp;
		std::vector<std::vector<uint8_t>> compounds;
		std::vector<uint32_t> closedSendStreams;
	};

	class ProducerStreamListener : public RTC::RTP::RtpStreamRecv::Listener
	{
	public:
		void OnRtpStreamScore(
			RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
		{
		}
		void OnRtpStreamSendRtcpPacket(
			RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* /*packet*/) override
		{
		}
		void OnRtpStreamNeedWorstRemoteFractionLost(
			RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t& /*worstRemoteFractionLost*/) override
		{
		}
	};

	// The router's part: every consumer consumes one producer stream (without
	// the inactivity check); key-frame requests are noted.
	class TestRouter : public RTC::Transport::Listener
	{
	public:
		TestRouter()
		{
			RTC::RTP::RtpStream::Params params;

			params.ssrc = ProducerSsrc;
			params.payloadType = 96u;
			params.clockRate = 90000u;
			params.mimeType.SetMimeType("video/VP8");

			this->producerStream =
				std::make_unique<RTC::RTP::RtpStreamRecv>(&this->streamListener, params, 0u, false);
		}

		void OnTransportNewConsumer(
			RTC::Transport* /*transport*/, RTC::Consumer* consumer,
			const std::string& /*producerId*/) override
		{
			consumer->ProducerRtpStream(this->producerStream.get(), ProducerSsrc);
			consumer->ProducerRtpStreamScores(&this->scores);
			this->consumers.push_back(consumer);
		}
		void OnTransportConsumerClosed(RTC::Transport* /*transport*/, RTC::Consumer* consumer) override
		{
			std::erase(this->consumers, consumer);
		}
		void OnTransportConsumerKeyFrameRequested(
			RTC::Transport* /*transport*/, RTC::Consumer* /*consumer*/, uint32_t mappedSsrc) override
		{
			this->keyFrameRequests.push_back(mappedSsrc);
		}

		void OnTransportNewProducer(RTC::Transport* /*t*/, RTC::Producer* /*p*/) override {}
		void OnTransportProducerClosed(RTC::Transport* /*t*/, RTC::Producer* /*p*/) override {}
		void OnTransportProducerPaused(RTC::Transport* /*t*/, RTC::Producer* /*p*/) override {}
		void OnTransportProducerResumed(RTC::Transport* /*t*/, RTC::Producer* /*p*/) override {}
		void OnTransportProducerNewRtpStream(
			RTC::Transport* /*t*/, RTC::Producer* /*p*/, RTC::RTP::RtpStreamRecv* /*s*/,
			uint32_t /*ssrc*/) override
		{
		}
		void OnTransportProducerRtpStreamScore(
			RTC::Transport* /*t*/, RTC::Producer* /*p*/, RTC::RTP::RtpStreamRecv* /*s*/,
			uint8_t /*score*/, uint8_t /*previous*/) override
		{
		}
		void OnTransportProducerRtcpSenderReport(
			RTC::Transport* /*t*/, RTC::Producer* /*p*/, RTC::RTP::RtpStreamRecv* /*s*/,
			bool /*first*/) override
		{
		}
		void OnTransportProducerRtpPacketReceived(
			RTC::Transport* /*t*/, RTC::Producer* /*p*/, RTC::RTP::Packet* /*packet*/) override
		{
		}
		void OnTransportNeedWorstRemoteFractionLost(
			RTC::Transport* /*t*/, RTC::Producer* /*p*/, uint32_t /*ssrc*/, uint8_t& /*worst*/) override
		{
		}
		void OnTransportConsumerProducerClosed(RTC::Transport* /*t*/, RTC::Consumer* /*c*/) override {}
		void OnTransportDataProducerPaused(RTC::Transport* /*t*/, RTC::DataProducer* /*d*/) override {}
		void OnTransportDataProducerResumed(RTC::Transport* /*t*/, RTC::DataProducer* /*d*/) override
		{
		}
		void OnTransportNewDataProducer(RTC::Transport* /*t*/, RTC::DataProducer* /*d*/) override {}
		void OnTransportDataProducerClosed(RTC::Transport* /*t*/, RTC::DataProducer* /*d*/) override {}
		void OnTransportDataProducerMessageReceived(
			RTC::Transport* /*t*/, RTC::DataProducer* /*d*/, const uint8_t* /*msg*/, size_t /*len*/,
			uint32_t /*ppid*/, std::vector<uint16_t>& /*subchannels*/,
			std::optional<uint16_t> /*required*/) override
		{
		}
		void OnTransportNewDataConsumer(
			RTC::Transport* /*t*/, RTC::DataConsumer* /*d*/, std::string& /*id*/) override
		{
		}
		void OnTransportDataConsumerClosed(RTC::Transport* /*t*/, RTC::DataConsumer* /*d*/) override {}
		void
		OnTransportDataConsumerDataProducerClosed(RTC::Transport* /*t*/, RTC::DataConsumer* /*d*/) override
		{
		}
		void OnTransportListenServerClosed(RTC::Transport* /*t*/) override {}

	public:
		std::vector<RTC::Consumer*> consumers;
		std::vector<uint32_t> keyFrameRequests;

	private:
		ProducerStreamListener streamListener;
		std::unique_ptr<RTC::RTP::RtpStreamRecv> producerStream;
		std::vector<uint8_t> scores { 10u };
	};

	class TransportRtcp : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			this->routing.emplace();
			this->transport = std::make_unique<RecordingTransport>(&this->routing->shared, &this->router);
		}

		void TearDown() override
		{
			this->transport.reset();
			this->held.clear();
			this->routing.reset();

			LoopTest::TearDown();
		}

		// "transport.consume" of a VP8 consumer with this SSRC.
		RTC::Consumer* Consume(const std::string& consumerId, uint32_t ssrc)
		{
			auto options = ConsumeRequests::Vp8();

			options.consumerId = consumerId;
			options.ssrc = ssrc;
			options.headerExtensions = { { FBS::RtpParameters::RtpHeaderExtensionUri::ABS_SEND_TIME, 4u } };

			const auto bytes = WorkerDriver::BuildRequest(
				++this->requestId, FBS::Request::Method::TRANSPORT_CONSUME, "t1",
				[&options](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { FBS::Request::Body::Transport_ConsumeRequest,
														 ConsumeRequests::Write(builder, options).Union() };
				},
				false);
			Channel::ChannelRequest request(
				&this->routing->channel, FBS::Message::GetMessage(bytes.data())->body_as_Request());

			this->transport->HandleRequest(&request);

			EXPECT_TRUE(this->routing->host.AwaitResponse(this->requestId)->Accepted());

			return this->router.consumers.back();
		}

		// A VP8 key frame in the consumable form: abs-send-time at id 4.
		void SendKeyFrame(RTC::Consumer* consumer, uint16_t seq)
		{
			const auto bytes = PacketHelpers::Concat(
				{ { 0x90, 96, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 1, 0, 0,
						0x15, 0xB3 },
					{ 0xBE, 0xDE, 0x00, 0x01, 0x42, 0x00, 0x00, 0x00 },
					{ 0x10, 0x00, 0x9D, 0x01, 0x2A } });
			PacketHelpers::Storage storage;
			auto packet = PacketHelpers::Parse(storage, bytes);

			ASSERT_NE(packet, nullptr);
			packet->AssignExtensionIds(PacketHelpers::ForwardedIds());
			RTC::RTP::Codecs::VP8::ProcessRtpPacket(packet.get());

			RTC::RTP::SharedPacket sharedPacket;

			consumer->SendRtpPacket(packet.get(), sharedPacket);
			this->held.push_back(sharedPacket);
		}

		// Made once the loop exists.
		std::optional<RoutingHost> routing;
		TestRouter router;
		std::unique_ptr<RecordingTransport> transport;
		std::vector<RTC::RTP::SharedPacket> held;
		uint32_t requestId { 0u };
	};
} // namespace

TEST_F(TransportRtcp, TimerRunsWhileConnected)
{
	TestClock clock;
	auto* timer = this->transport->GetRtcpTimer();
	auto* consumer = Consume("c1", 1111u);

	EXPECT_FALSE(timer->IsActive());

	this->transport->connected = true;
	this->transport->Connected();

	ASSERT_TRUE(timer->IsActive());
	EXPECT_EQ(timer->GetTimeout(), 500u);
	EXPECT_EQ(timer->GetRepeat(), 0u);
	EXPECT_TRUE(consumer->IsActive());

	SendKeyFrame(consumer, 1u);

	// The consumer's sender report with its SDES goes out at the first tick.
	clock.Fire(timer, this->transport.get());

	ASSERT_EQ(this->transport->compounds.size(), 1u);
	EXPECT_EQ(RecordingTransport::ReportsIn(this->transport->compounds[0], RTC::RTCP::Type::SR), 1u);

	// Then 1,000 to 1,500 ms in steps of 100, whatever the traffic.
	std::set<uint64_t> intervals;

	for (int tick = 0; tick < 200; ++tick)
	{
		ASSERT_TRUE(timer->IsActive());
		intervals.insert(timer->GetTimeout());
		clock.Fire(timer, this->transport.get());
	}

	EXPECT_EQ(intervals, (std::set<uint64_t> { 1000u, 1100u, 1200u, 1300u, 1400u, 1500u }));

	// Connecting again starts over at 500 ms; the consumer ignores the repeat.
	this->transport->Connected();
	EXPECT_EQ(timer->GetTimeout(), 500u);

	this->transport->connected = false;
	this->transport->Disconnected();

	EXPECT_FALSE(timer->IsActive());
	EXPECT_FALSE(consumer->IsActive());
}

TEST_F(TransportRtcp, CompoundsSplitAndNothingWithoutReports)
{
	TestClock clock;
	std::vector<RTC::Consumer*> consumers;

	this->transport->connected = true;
	this->transport->Connected();

	for (uint32_t i = 0; i < 40u; ++i)
	{
		consumers.push_back(Consume("c" + std::to_string(i), 1000u + i));
	}

	// Nothing sent yet: no report, and SDES alone does not go out.
	this->transport->SendRtcp(clock.NowMs());
	EXPECT_TRUE(this->transport->compounds.empty());

	for (auto* consumer : consumers)
	{
		SendKeyFrame(consumer, 1u);
	}

	this->transport->SendRtcp(clock.NowMs());

	// 40 reports with their SDES chunks pass 1,292 bytes: more than one
	// datagram, none too large, no report lost.
	ASSERT_GE(this->transport->compounds.size(), 2u);

	size_t reports { 0u };

	for (const auto& compound : this->transport->compounds)
	{
		EXPECT_LE(compound.size(), RTC::RTCP::CompoundPacket::MaxSize);
		reports += RecordingTransport::ReportsIn(compound, RTC::RTCP::Type::SR);
	}

	EXPECT_EQ(reports, 40u);
}

TEST_F(TransportRtcp, SendPathStampsAbsSendTime)
{
	TestClock clock(123456u);
	auto* consumer = Consume("c1", 1111u);

	this->transport->connected = true;
	this->transport->Connected();

	SendKeyFrame(consumer, 1u);

	ASSERT_EQ(this->transport->rtp.size(), 1u);
	// 123.456 s in 6.18 fixed point, 24 bits.
	EXPECT_EQ(this->transport->rtp[0], ((123456ull << 18) / 1000u + 1u) & 0xFFFFFFu);
}

TEST_F(TransportRtcp, ReceivedRtcpReachesTheConsumersItNames)
{
	TestClock clock;
	auto* consumer = Consume("c1", 1111u);
	auto* probationSsrcConsumer = Consume("c2", 1234u);

	this->transport->connected = true;
	this->transport->Connected();

	SendKeyFrame(consumer, 1u);

	// Each connection asked once already.
	this->router.keyFrameRequests.clear();

	// A PLI for the consumer, one for the probation SSRC (ignored although a
	// consumer has it), and a FIR naming the consumer.
	{
		auto* pli = new RTC::RTCP::FeedbackPsPliPacket(9u, 1111u);
		auto* probation = new RTC::RTCP::FeedbackPsPliPacket(9u, 1234u);
		auto* fir = new RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsFirItem>(9u, 0u);

		fir->AddItem(new RTC::RTCP::FeedbackPsFirItem(1111u, 1u));
		pli->SetNext(probation);
		probation->SetNext(fir);

		this->transport->ReceiveRtcpPacket(pli);
	}

	EXPECT_EQ(this->router.keyFrameRequests, (std::vector<uint32_t> { ProducerSsrc, ProducerSsrc }));

	// A NACK for the consumer's packet: retransmitted (no RTX, same SSRC).
	this->transport->rtp.clear();

	auto* nack = new RTC::RTP::RtpStreamSend::NackPacket(9u, 1111u);

	nack->AddItem(new RTC::RTCP::FeedbackRtpNackItem(this->router.consumers[0]->GetRtpStreams()[0]->GetMaxSeq(), 0u));
	this->transport->ReceiveRtcpPacket(nack);

	EXPECT_EQ(this->transport->rtp.size(), 1u);

	// While disconnected a consumer's key-frame request is dropped.
	this->transport->connected = false;
	this->transport->Disconnected();
	this->router.keyFrameRequests.clear();
	this->transport->OnConsumerKeyFrameRequested(consumer, ProducerSsrc);
	EXPECT_TRUE(this->router.keyFrameRequests.empty());

	(void)probationSsrcConsumer;
}

TEST_F(TransportRtcp, CloseConsumerReleasesItsSsrcs)
{
	auto options = ConsumeRequests::Vp8();

	Consume("c1", 1111u);

	const auto bytes = WorkerDriver::BuildRequest(
		++this->requestId, FBS::Request::Method::TRANSPORT_CLOSE_CONSUMER, "t1",
		[](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { FBS::Request::Body::Transport_CloseConsumerRequest,
												 FBS::Transport::CreateCloseConsumerRequestDirect(builder, "c1").Union() };
		},
		false);
	Channel::ChannelRequest request(
		&this->routing->channel, FBS::Message::GetMessage(bytes.data())->body_as_Request());

	this->transport->HandleRequest(&request);

	EXPECT_TRUE(this->routing->host.AwaitResponse(this->requestId)->Accepted());
	EXPECT_TRUE(this->router.consumers.empty());
	EXPECT_EQ(this->transport->closedSendStreams, (std::vector<uint32_t> { 1111u }));

	// Its id is free again, in the registry too.
	Consume("c1", 1111u);
}
